// Sessions one after another leave nothing behind: the kept picture window and the waiting screen
// are shown and hidden as the model does for each session, and the Viewer's X resources, its open
// descriptors and its resident memory stay where they were after the first sessions.

#include <gtest/gtest.h>

#include <QQuickWindow>
#include <QSGRendererInterface>

#include <dirent.h>
#include <unistd.h>

#include <cstdio>

#include "tests/viewer/display/display_test_support.h"
#include "tests/viewer/display/x11_probe.h"
#include "viewer/display/cursor_view.h"
#include "viewer/display/monitor_display_window.h"
#include "viewer/display/monitor_screen_controller.h"

namespace morvane::viewer::display::testing {
namespace {

long openDescriptors() {
    long count = 0;
    if (DIR* folder = opendir("/proc/self/fd")) {
        while (readdir(folder) != nullptr)
            ++count;
        closedir(folder);
    }
    return count;
}

long residentKiB() {
    long pages = 0;
    long resident = 0;
    if (FILE* file = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(file, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(file);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

class SessionResourcesTest : public DisplayTest {
  protected:
    static void SetUpTestSuite() { QQuickWindow::setGraphicsApi(QSGRendererInterface::Vulkan); }

    void SetUp() override {
        DisplayTest::SetUp();
        screen = std::make_unique<MonitorScreenController>(*presentation);
        screen->show(true);
        ASSERT_TRUE(spinUntil([&] { return screen->window()->isExposed(); }));
    }
    void TearDown() override {
        screen.reset();
        DisplayTest::TearDown();
    }

    // One session as the model runs it: its first frame shows the picture and hides the waiting
    // screen, its end closes the picture and shows the waiting screen again.
    void session(std::uint64_t id) {
        renderer->show(true);
        screen->hide();
        ASSERT_EQ(displayAndWait(rawUpdate(id, 256, 128, true, {}, pattern)), "") << "session " << id;
        renderer->close();
        screen->show(true);
        ASSERT_TRUE(spinUntil([&] { return screen->window()->isExposed(); }));
        spinFor(10);
    }

    std::unique_ptr<MonitorScreenController> screen;
};

TEST_F(SessionResourcesTest, TwoHundredSessionsLeaveTheXResourcesDescriptorsAndMemoryFlat) {
    makeRenderer();
    const unsigned long client = renderer->view().winId();
    for (std::uint64_t id = 1; id <= 5; ++id)
        session(id);
    const ClientResources before = clientResources(client);
    const long descriptors = openDescriptors();
    const long resident = residentKiB();

    for (std::uint64_t id = 6; id < 206 && !HasFatalFailure(); ++id)
        session(id);
    const ClientResources after = clientResources(client);
    EXPECT_LE(after.total, before.total + 5) << "X resources " << before.total << " → " << after.total;
    EXPECT_LE(after.graphicsContexts, before.graphicsContexts + 1)
        << "GCs " << before.graphicsContexts << " → " << after.graphicsContexts;
    EXPECT_LE(openDescriptors(), descriptors + 2);
    EXPECT_LE(residentKiB(), resident + 16 * 1024) << "resident KiB " << resident << " → " << residentKiB();
}

}  // namespace
}  // namespace morvane::viewer::display::testing

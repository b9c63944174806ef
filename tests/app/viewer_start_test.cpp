// How the Viewer program starts where something is missing: its options without a display, no X
// display at all, a display that never answers, and no Vulkan driver (and no OpenGL either).

#include "tests/app/viewer_process.h"

#include "link/product_identity.h"

#include <QThread>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace morvane::app {
namespace {

using ViewerStartTest = ViewerProcessFixture;

TEST_F(ViewerStartTest, ItsOwnOptionsNeedNoDisplayAndAnUnknownOneGetsTheUsage) {
    const std::map<QString, QString> noDisplay = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
    ASSERT_TRUE(run(viewer, {"--help"}, noDisplay));
    EXPECT_EQ(viewer.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(viewer.exitCode(), 0);
    EXPECT_TRUE(viewer.readAllStandardOutput().startsWith("Usage: morvane-viewer"));

    ASSERT_TRUE(run(viewer, {"--version"}, noDisplay));
    EXPECT_EQ(viewer.exitCode(), 0);
    EXPECT_EQ(viewer.readAllStandardOutput().toStdString(),
              "Morvane Viewer " + link::ProductIdentity::version() + "\n");

    // No display is set here either, so exit code 2, not the 1 of a missing display, shows that
    // options are checked first. The unknown one follows an accepted option with a value and must
    // be the one named.
    ASSERT_TRUE(run(viewer, {"-name", "viewer", "--frobnicate"}, noDisplay));
    EXPECT_EQ(viewer.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(viewer.exitCode(), 2);
    // Reading drains the channel, so the text is kept for both checks.
    QByteArray said = viewer.readAllStandardError();
    EXPECT_TRUE(said.contains("--frobnicate")) << said.toStdString();
    EXPECT_TRUE(said.contains("Usage: morvane-viewer")) << said.toStdString();
}

TEST_F(ViewerStartTest, WithoutAnXDisplayItSaysSoInOneLineAndExitsWithOne) {
    // The second case names a Wayland display and must still fail: it does not stand in for X. The
    // third names an X display that is expected to have no server.
    const std::vector<std::map<QString, QString>> environments = {
        {{"DISPLAY", ""}},
        {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", "wayland-0"}},
        {{"DISPLAY", ":987"}},
    };
    for (const auto& environment : environments) {
        // The map is sorted by key, so its first entry is DISPLAY in every case.
        SCOPED_TRACE(environment.begin()->second.toStdString());
        ASSERT_TRUE(run(viewer, {}, environment));
        EXPECT_EQ(viewer.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(viewer.exitCode(), 1);
        QString said = QString::fromUtf8(viewer.readAllStandardError());
        EXPECT_EQ(said.count('\n'), 1) << said.toStdString();
        EXPECT_TRUE(said.contains("X display") && said.contains("scripts/run --demo")) << said.toStdString();
    }
    // A display named on the command line is the one checked.
    ASSERT_TRUE(run(viewer, {"-display", ":986"}));
    EXPECT_EQ(viewer.exitCode(), 1);
    EXPECT_TRUE(viewer.readAllStandardError().contains(":986"));
}

// An X display that takes connections and never answers them, on the abstract socket name that X
// clients try first, so the start waits there.
class SilentDisplay {
  public:
    SilentDisplay() {
        // Stops at the first number it can bind. If all hundred fail, display_ stays empty, which
        // the test asserts against before starting the viewer.
        for (int number = 700; number < 800 && listening_ < 0; ++number) {
            // Close-on-exec keeps the viewer started later from inheriting this socket.
            int made = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::string name = "/tmp/.X11-unix/X" + std::to_string(number);
            std::memcpy(address.sun_path + 1, name.data(), name.size());
            // An abstract name starts with a zero byte, left by the zeroed address, and is as long
            // as the size says, with no terminator. For X700 that is 2 + 1 + 19 = 22 bytes;
            // counting trailing zeros would make another name.
            auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
            // A socket file of that name means the number may belong to an X server, which binding
            // the abstract name alone would not reveal.
            if (!std::filesystem::exists(name) &&
                ::bind(made, reinterpret_cast<sockaddr*>(&address), size) == 0 && ::listen(made, 8) == 0) {
                listening_ = made;
                display_ = ":" + std::to_string(number);
            } else {
                ::close(made);
            }
        }
    }
    ~SilentDisplay() {
        if (accepted_ >= 0) ::close(accepted_);
        if (listening_ >= 0) ::close(listening_);
    }
    const std::string& display() const { return display_; }
    // Waits up to 30 seconds. The accepted connection stays open and unanswered until destruction,
    // because closing it would end the client's wait.
    bool clientArrives() {
        pollfd entry{listening_, POLLIN, 0};
        if (::poll(&entry, 1, 30000) != 1) return false;
        accepted_ = ::accept(listening_, nullptr, nullptr);
        return accepted_ >= 0;
    }

  private:
    // -1 means no descriptor; the constructor's loop and the destructor both rely on it.
    int listening_ = -1, accepted_ = -1;
    std::string display_;
};

TEST_F(ViewerStartTest, ASignalWhileTheStartWaitsEndsItWithZero) {
    SilentDisplay display;
    ASSERT_FALSE(display.display().empty());
    start(viewer, {}, {{"DISPLAY", QString::fromStdString(display.display())}});
    // Quitting before the connection is here could hit the viewer at an earlier stage than the
    // wait under test.
    ASSERT_TRUE(display.clientArrives());
    expectQuitWithZero(viewer);
}

// Whether the program has GLX (Mesa's OpenGL through X) loaded.
bool loadsOpenGL(qint64 pid) {
    // An unreadable file, such as that of a process already gone, leaves the text empty and gives
    // false.
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::stringstream text;
    text << maps.rdbuf();
    return text.str().find("libGLX_mesa") != std::string::npos;
}

// The waiting screen's title, light text across the middle of a dark screen: some bright pixels in
// the middle band, none near the top corners.
void expectWaitingScreen(const ViewerProcessFixture::Screen& screen) {
    // Guards the indexing below. Widening one factor first makes the whole product std::size_t.
    ASSERT_EQ(screen.bgra.size(), std::size_t{screen.width} * screen.height * 4);
    auto bright = [&](std::uint32_t x, std::uint32_t y) {
        const std::uint8_t* pixel = &screen.bgra[(std::size_t{y} * screen.width + x) * 4];
        return pixel[0] > 200 && pixel[1] > 200 && pixel[2] > 200;
    };
    int middle = 0, corners = 0;
    // At 1920 x 1080 this covers rows 324 to 539 and columns 480 to 1439.
    for (std::uint32_t y = screen.height * 3 / 10; y < screen.height / 2; ++y)
        for (std::uint32_t x = screen.width / 4; x < screen.width * 3 / 4; ++x)
            middle += bright(x, y);
    // Samples the right-hand corner only: at 1920 x 1080, rows 0 to 53 and columns 1728 to 1919.
    for (std::uint32_t y = 0; y < screen.height / 20; ++y)
        for (std::uint32_t x = screen.width - screen.width / 10; x < screen.width; ++x)
            corners += bright(x, y);
    EXPECT_GT(middle, 1000);
    EXPECT_EQ(corners, 0);
}

TEST_F(ViewerStartTest, WithoutAVulkanDriverTheWaitingScreenShowsOnOpenGLOrInSoftware) {
    struct Case {
        const char* screenshot;
        std::map<QString, QString> environment;
        bool openGL;
    };
    // The Vulkan loader takes its driver list from VK_ICD_FILENAMES, so a missing file leaves it
    // none. The second case also turns off Qt's OpenGL on X, which leaves software drawing.
    const std::vector<Case> cases = {
        {"no_vulkan_opengl", {{"VK_ICD_FILENAMES", "/nonexistent/vulkan_icd.json"}}, true},
        {"no_vulkan_software",
         {{"VK_ICD_FILENAMES", "/nonexistent/vulkan_icd.json"}, {"QT_XCB_GL_INTEGRATION", "none"}},
         false},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.screenshot);
        start(viewer, {"-name", "morvane-start-test"}, each.environment);
        ASSERT_TRUE(showsWaitingScreen(viewer)) << viewer.readAllStandardError().toStdString();
        // Its animation and first frames settle within a few seconds.
        QThread::msleep(4000);
        // Reports an exit during the wait with the viewer's own error text; the grab and the
        // process id below need it running.
        ASSERT_EQ(viewer.state(), QProcess::Running) << viewer.readAllStandardError().toStdString();
        expectWaitingScreen(grab(each.screenshot));
        EXPECT_EQ(loadsOpenGL(viewer.processId()), each.openGL);
        // The next case starts the same QProcess again, which Qt refuses while it still runs.
        expectQuitWithZero(viewer);
    }
}

}  // namespace
}  // namespace morvane::app

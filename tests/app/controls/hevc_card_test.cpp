/*
 * Drives the card through a whole check with a job that the test itself holds open, so the running
 * state can be examined for as long as needed. The job reports progress, then waits for the test
 * to release it before returning its result. Clicks go through the view, while the outcome is read
 * from both the model and the card's items.
 */
#include "app/hevc/hevc_check_model.h"
#include "tests/app/controls/quick_fixture.h"

#include <gtest/gtest.h>
#include <QClipboard>
#include <QGuiApplication>
#include <QQuickItem>
#include <QTest>

#include <atomic>

namespace morvane::app::testing {
namespace {

TEST(HEVCCheckCard, RunsOnceAndCopiesOnlyAFinishedResult) {
    prepareQuick();
    // The job runs while this thread goes on clicking and waiting, so what they share is atomic.
    // Both are declared before the model and the view, which are therefore destroyed first.
    std::atomic<bool> release{false};
    std::atomic<int> runs{0};
    HEVCCheckModel check([&](const HEVCCheck::Progress& progress, const HEVCCheck::Stop& stop) {
        ++runs;
        progress("Testing 5120 × 2880…");
        // Besides the release, a stop request ends the loop, so the job doesn't depend on the test
        // reaching its release line.
        while (!release && !stop())
            QThread::msleep(2);
        return std::string("HEVC decoder test — <b>report</b>");
    });
    QuickView view("Rectangle { color: ControlKit.window; HEVCCheckCard { width: 500 } }", {500, 400}, {});
    QQuickItem* card = descendants(view.root()).value(0);
    ASSERT_NE(card, nullptr);
    card->setProperty("check", QVariant::fromValue(static_cast<QObject*>(&check)));
    view.click(view.find("hevcCheck")->childItems().value(0));
    view.grab();
    QQuickItem* runTest = view.find("runTest");
    QQuickItem* copyResult = view.find("copyResult");
    EXPECT_EQ(runTest->property("text").toString(), "Run test");
    EXPECT_FALSE(copyResult->isEnabled());
    EXPECT_FALSE(view.find("hevcResult")->isVisible());

    view.click(runTest);
    view.click(runTest);  // disabled while running: nothing starts
    EXPECT_EQ(runTest->property("text").toString(), "Testing…");
    EXPECT_FALSE(runTest->isEnabled());
    EXPECT_FALSE(copyResult->isEnabled());
    // Progress text arrives in the same result() as the final report. Copying must therefore wait
    // for the end of the run, not just for some text to exist.
    ASSERT_TRUE(QTest::qWaitFor([&] { return check.result() == "Testing 5120 × 2880…"; }, 5000));
    EXPECT_FALSE(copyResult->isEnabled());
    keep(view.grab(), "hevc-card-running");

    release = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !check.running(); }, 5000));
    view.grab();
    EXPECT_TRUE(copyResult->isEnabled());
    // The tags come through as literal characters, both here and on the clipboard.
    EXPECT_EQ(view.find("hevcResult")->property("text").toString(), "HEVC decoder test — <b>report</b>");
    keep(view.grab(), "hevc-card-done");
    view.click(copyResult);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "HEVC decoder test — <b>report</b>");
    // Two clicks on the button started one run.
    EXPECT_EQ(runs.load(), 1);
}

}  // namespace
}  // namespace morvane::app::testing

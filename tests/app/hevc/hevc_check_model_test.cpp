/*
 * Drives HEVCCheckModel with injected test functions and checks the running flag and result text
 * it publishes. The model runs the function on its own thread, and the published text arrives
 * through the Qt event loop, so the tests wait with QTest::qWaitFor.
 */
#include "app/hevc/hevc_check_model.h"

#include <gtest/gtest.h>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace morvane::app {
namespace {

// A test that reports one line and then waits until the fixture lets it finish.
class HeldTest {
  public:
    HEVCCheckModel::Test test() {
        // The closure keeps a pointer to this object, so a HeldTest must outlive the model's
        // thread; the tests declare it before the model, which is therefore destroyed first.
        return [this](const HEVCCheck::Progress& progress, const HEVCCheck::Stop& stop) {
            ++runs;
            progress("Testing 5120 × 2880…");
            std::unique_lock<std::mutex> lock(mutex_);
            // Nothing notifies wake_ when a stop is requested, so the wait times out every 5 ms to
            // ask stop() again.
            while (!released_ && !stop())
                wake_.wait_for(lock, std::chrono::milliseconds(5));
            return std::string(stop() ? "stopped" : "the report");
        };
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        wake_.notify_all();
    }
    // Atomic because the model's thread increments it while the test thread may read it.
    std::atomic<int> runs{0};

  private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool released_ = false;
};

TEST(HEVCCheckModel, RunsOnceAtATimeAndPublishesProgressThenTheReport) {
    HeldTest held;
    HEVCCheckModel model(held.test());
    QSignalSpy results(&model, &HEVCCheckModel::resultChanged);
    EXPECT_FALSE(model.running());
    EXPECT_EQ(model.result(), "");
    model.run();
    EXPECT_TRUE(model.running());
    EXPECT_EQ(model.result(), "Starting…");
    model.run();  // ignored while running
    EXPECT_TRUE(QTest::qWaitFor([&] { return model.result() == "Testing 5120 × 2880…"; }, 5000));
    EXPECT_TRUE(model.running());
    held.release();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !model.running(); }, 5000));
    EXPECT_EQ(model.result(), "the report");
    EXPECT_EQ(held.runs.load(), 1);
    // Three changes: "Starting…", the progress line and the report. The ignored second run() adds
    // none.
    EXPECT_EQ(results.count(), 3);
}

TEST(HEVCCheckModel, ASecondRunReplacesTheReport) {
    int runs = 0;
    HEVCCheckModel model([&runs](const HEVCCheck::Progress&, const HEVCCheck::Stop&) {
        return "report " + std::to_string(++runs);
    });
    model.run();
    // The next run() would be ignored while the first is still going, so a timeout here ends the
    // test.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.running(); }, 5000));
    EXPECT_EQ(model.result(), "report 1");
    model.run();
    EXPECT_EQ(model.result(), "Starting…");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.running(); }, 5000));
    EXPECT_EQ(model.result(), "report 2");
}

TEST(HEVCCheckModel, GoingAwayStopsTheTestAtItsNextStep) {
    HeldTest held;
    auto model = std::make_unique<HEVCCheckModel>(held.test());
    model->run();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->result() == "Testing 5120 × 2880…"; }, 5000));
    model.reset();  // joins the thread, which ends only because it was asked to stop
    EXPECT_EQ(held.runs.load(), 1);
    QCoreApplication::processEvents();  // what the thread posted last finds no model
}

}  // namespace
}  // namespace morvane::app

/*
 * Drives two helpers of the sending side: one lowers texture quality when updates are slow and
 * dense, the other runs encode jobs on a thread of its own. The quality tests hand in every time
 * themselves, in nanoseconds, so their results depend on no clock. The worker tests run a real
 * main queue with short sleeps: a job goes out from a block on that queue, and its completion
 * comes back to the same queue. The captured locals therefore need no lock, but they must outlive
 * the time the queue is run.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "codec/adaptive_texture_quality.h"
#include "codec/frame_encoding_worker.h"
#include "link/varno_error.h"
#include "platform/dispatch/main_queue.h"

namespace morvane::codec {
namespace {

using std::chrono::milliseconds;
constexpr auto bc1 = DesktopTextureFormat::bc1;
constexpr auto bc7 = DesktopTextureFormat::bc7;

TEST(AdaptiveTextureQuality, IgnoresReportsOfAnotherFormatOrAnEmptyPicture) {
    AdaptiveTextureQuality quality;
    quality.observe(bc7, 100, 0, 99, 99, 5);
    quality.observe(bc1, 100, 100, 99, 99, 5);
    EXPECT_EQ(quality.pressure, 0);
    EXPECT_EQ(quality.lastMotion, 0u);
    EXPECT_EQ(quality.format, bc7);
}

TEST(AdaptiveTextureQuality, SlowDenseUpdatesMoveToBC1) {
    struct Step {
        std::int64_t tiles;
        double ack, encode;
        std::int64_t pressure;
        DesktopTextureFormat format;
    };
    // Each step gives a report and the state expected after it. A report counts as dense from 25
    // of 100 tiles and as slow above 32 ms of acknowledgement or 16.7 ms of encoding. Dense and
    // slow adds one to the pressure, while a fast or sparse report takes it down, so 1, 2, 1, 2 in
    // the last sequence needs a fifth report. The third point changes the format and sets the
    // pressure back to 0.
    const std::vector<std::vector<Step>> sequences = {
        // Three slow acknowledgements in a row.
        {{25, 33, 0, 1, bc7}, {25, 33, 0, 2, bc7}, {25, 33, 0, 0, bc1}},
        // Exactly 32.0 ms and 16.7 ms are fast; 24 of 100 tiles is sparse.
        {{25, 32.0, 16.7, 0, bc7}, {100, 0, 16.8, 1, bc7}, {24, 99, 99, 0, bc7}},
        // Slow, slow, fast, slow, slow.
        {{30, 40, 0, 1, bc7},
         {30, 40, 0, 2, bc7},
         {30, 1, 1, 1, bc7},
         {30, 40, 0, 2, bc7},
         {30, 40, 0, 0, bc1}},
    };
    for (const auto& sequence : sequences) {
        AdaptiveTextureQuality quality;
        std::uint64_t now = 1000;
        for (const Step& step : sequence) {
            // Passing the object's own format keeps the report from being ignored as one for
            // another format.
            quality.observe(quality.format, step.tiles, 100, step.ack, step.encode, ++now);
            EXPECT_EQ(quality.pressure, step.pressure);
            EXPECT_EQ(quality.format, step.format);
        }
    }
}

TEST(AdaptiveTextureQuality, TwoQuietSecondsBringBackBC7) {
    AdaptiveTextureQuality quality;
    // A fresh object is already in BC7, so there is nothing to recover however late the time is.
    EXPECT_FALSE(quality.recoverIfQuiet(10'000'000'000));
    for (int i = 0; i < 3; ++i)
        quality.observe(bc7, 50, 100, 50, 0, 1'000'000'000);
    ASSERT_EQ(quality.format, bc1);
    // Dense updates in BC1 keep the motion time fresh; sparse ones do not.
    quality.observe(bc1, 50, 100, 0, 0, 3'000'000'000);
    // With 5 of 100 tiles this report is sparse, so the quiet time still counts from
    // 3'000'000'000.
    quality.observe(bc1, 5, 100, 0, 0, 4'000'000'000);
    EXPECT_EQ(quality.lastMotion, 3'000'000'000u);
    // This time lies before the last motion. An unsigned difference would wrap to a huge value and
    // pass for a long quiet time, so the case needs its own check.
    EXPECT_FALSE(quality.recoverIfQuiet(2'999'999'999));
    // One nanosecond short of two seconds is refused; the call at 5'000'000'000 shows that exactly
    // two seconds is enough.
    EXPECT_FALSE(quality.recoverIfQuiet(4'999'999'999));
    EXPECT_EQ(quality.format, bc1);
    EXPECT_TRUE(quality.recoverIfQuiet(5'000'000'000));
    EXPECT_EQ(quality.format, bc7);
    EXPECT_EQ(quality.pressure, 0);
    EXPECT_FALSE(quality.recoverIfQuiet(9'000'000'000));
}

TEST(FrameEncodingWorker, RunsOneJobAtATimeAndReportsOnTheOwnerQueue) {
    auto main = platform::dispatch::LoopMainQueue::create();
    auto worker = FrameEncodingWorker::create(main);
    std::vector<std::string> events;
    bool secondAccepted = true;
    bool thirdAccepted = false;
    std::thread::id mainThread = std::this_thread::get_id();
    std::thread::id jobThread;

    main->async([&] {
        ASSERT_TRUE(worker->submit<int>(
            [&] {
                jobThread = std::this_thread::get_id();
                // The sleep keeps the job running while the block below checks the busy state and
                // tries a second submission.
                std::this_thread::sleep_for(milliseconds(20));
                return 7;
            },
            [&](JobResult<int> result) {
                EXPECT_TRUE(main->isCurrent());
                // The worker must stop being busy before it calls the completion, or the
                // submission below would be refused.
                EXPECT_FALSE(worker->isBusy());
                events.push_back("first " + std::to_string(result.value()));
                // A completion may submit the next job at once.
                thirdAccepted =
                    worker->submit<int>([]() -> int { throw link::VarnoError("Encoding failed."); },
                                        [&](JobResult<int> failed) {
                                            EXPECT_FALSE(failed.hasValue());
                                            try {
                                                // The job's exception is kept in the result and
                                                // thrown again here, on the main queue. If nothing
                                                // were thrown, no second event would arrive and the
                                                // wait below would time out.
                                                failed.value();
                                            } catch (const link::VarnoError& error) {
                                                events.push_back(error.message());
                                            }
                                        });
            }));
        EXPECT_TRUE(worker->isBusy());
        // Jobs are not queued up: a submission during a running job returns false and its
        // completion never runs.
        secondAccepted =
            worker->submit<int>([] { return 8; }, [&](JobResult<int>) { events.push_back("second"); });
    });
    ASSERT_TRUE(main->runUntil([&] { return events.size() == 2; }, milliseconds(5000)));
    // The extra time lets a wrongly accepted second job deliver its event, which the comparison of
    // the events would then show.
    main->runFor(milliseconds(30));
    EXPECT_FALSE(secondAccepted);
    EXPECT_TRUE(thirdAccepted);
    EXPECT_NE(jobThread, mainThread);
    EXPECT_EQ(events, (std::vector<std::string>{"first 7", "Encoding failed."}));
}

TEST(FrameEncodingWorker, DropsTheCompletionWhenReleasedMeanwhile) {
    auto main = platform::dispatch::LoopMainQueue::create();
    auto worker = FrameEncodingWorker::create(main);
    bool called = false;
    main->async([&] {
        worker->submit<int>(
            [] {
                std::this_thread::sleep_for(milliseconds(20));
                return 1;
            },
            [&](JobResult<int>) { called = true; });
    });
    // This gives the posted block its turn. It uses worker through a reference, so it has to run
    // before the reset, while the job's 20 ms sleep is still going on.
    main->runFor(milliseconds(1));
    worker.reset();
    // This is longer than the job takes, so a completion that was not dropped would have set the
    // flag by the end.
    main->runFor(milliseconds(50));
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace morvane::codec

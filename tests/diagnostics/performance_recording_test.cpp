/*
 * Checks the recorder that collects capture, encode and acknowledgement events between begin and
 * finish. Events count while a recording runs and their time lies within one hour of its start;
 * captures must also come from the stream given to begin. Accepted events feed the totals, the
 * timing histograms and one-second intervals, which finish turns into a report before leaving the
 * recorder idle and ready for another begin. Since times are passed in as nanoseconds, the tests
 * choose exact boundary values instead of waiting on a clock. The last test calls the recorder
 * from several threads at once.
 */
#include "diagnostics/performance_recording.h"
#include "link/varno_error.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>
#include <vector>

namespace morvane::diagnostics {
namespace {

constexpr std::uint64_t start = 5'000'000'000'000;
constexpr std::uint64_t hour = PerformanceRecording::maximumDuration;

// Milliseconds after the recording's start.
constexpr std::uint64_t at(std::uint64_t milliseconds) {
    return start + milliseconds * 1'000'000;
}

// Two addresses that stand for different streams; the integers' values play no part.
int streamA = 0;
int streamB = 0;

// GoogleTest builds a new fixture for each test, so a test using it starts with an empty recording
// already running for streamA.
class PerformanceRecordingTest : public ::testing::Test {
  protected:
    void SetUp() override { recording.begin(&streamA, start, std::chrono::system_clock::time_point(), {}); }

    // A valid acknowledgement 10 ms after its capture callback.
    void acknowledge(std::uint64_t milliseconds, const std::map<std::string, double>& stages = {},
                     std::int64_t bytes = 1000, std::int64_t tiles = 10, std::int64_t totalTiles = 1800,
                     std::string_view codec = "BC7") {
        // For the earliest calls the capture time lies before the recording's start. That is
        // accepted, because it is the acknowledgement's own time that must fall within the
        // recording. The large start value keeps the unsigned subtraction from wrapping.
        recording.recordAcknowledgement(at(milliseconds), at(milliseconds) - 10'000'000, bytes, tiles,
                                        totalTiles, codec, stages);
    }

    PerformanceRecordingReport finish(std::uint64_t milliseconds) {
        auto report = recording.finish(at(milliseconds), "test");
        // A missing report fails the test here, and the empty one returned instead lets the
        // remaining checks run without reading an empty optional.
        EXPECT_TRUE(report);
        return report.value_or(PerformanceRecordingReport{});
    }

    PerformanceRecording recording;
};

TEST(PerformanceRecordingBegin, StartMustLeaveRoomForOneHour) {
    PerformanceRecording recording;
    constexpr std::uint64_t latest = 18'446'740'473'709'551'615u;
    // The latest start is the largest 64-bit value minus one hour, so that start plus an hour
    // cannot overflow.
    static_assert(latest == std::numeric_limits<std::uint64_t>::max() - hour);
    recording.begin(&streamA, latest, {}, {});
    try {
        // A recording is already running at this point, yet the message is about the start time:
        // the range is checked before the running state. The refused call also leaves the first
        // recording usable, as the encode below is counted.
        recording.begin(&streamA, latest + 1, {}, {});
        FAIL();
    } catch (const link::VarnoError& error) {
        EXPECT_STREQ(error.what(), "Invalid recording start time.");
    }
    recording.recordEncode(latest + hour - 1, true, false);
    auto report = recording.finish(latest + hour, "end");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->counts.encoded, 1);
    EXPECT_DOUBLE_EQ(report->durationSeconds, 3600);
}

TEST_F(PerformanceRecordingTest, SecondBeginFailsAndKeepsTheFirstRecording) {
    recording.recordEncode(at(1), true, false);
    try {
        recording.begin(&streamB, start, {}, {});
        FAIL();
    } catch (const link::VarnoError& error) {
        EXPECT_STREQ(error.what(), "A performance recording is already running.");
    }
    // Had the refused begin replaced the stream, this capture from streamA would be ignored.
    recording.recordCapture(&streamA, at(2), false);
    PerformanceRecordingReport report = finish(1000);
    EXPECT_EQ(report.counts.encoded, 1);
    EXPECT_EQ(report.counts.captures, 1);
}

TEST_F(PerformanceRecordingTest, WindowBoundsAndStreams) {
    // The start itself belongs to the recording and the instant one hour later does not. Of these
    // captures the one at the start counts; the others are too early, from another stream, or too
    // late.
    recording.recordCapture(&streamA, start - 1, false);
    recording.recordCapture(&streamA, start, true);
    recording.recordCapture(&streamB, at(5), false);
    recording.recordCapture(&streamA, start + hour, false);
    recording.recordEncode(start - 1, true, false);
    recording.recordEncode(start, true, false);
    recording.recordEncode(start + hour, true, false);
    recording.recordEncode(start + hour - 1, false, true);
    recording.recordAcknowledgement(start + hour, start, 1, 1, 1, "BC1", {});
    // An acknowledgement at the very time of its capture is valid. The refused one before it, an
    // hour in, must not become the latest seen, or this one would be dropped as out of order.
    recording.recordAcknowledgement(at(5), at(5), 1, 1, 1, "BC1", {});
    PerformanceRecordingReport report = finish(10);
    EXPECT_EQ(report.counts.captures, 1);
    EXPECT_EQ(report.counts.coalesced, 1);
    EXPECT_EQ(report.counts.encoded, 1);
    EXPECT_EQ(report.counts.unchanged, 1);
    EXPECT_EQ(report.counts.refreshes, 1);
    EXPECT_EQ(report.counts.acknowledged, 1);
    // The last event lies just before the hour's end, so the report covers the whole hour.
    EXPECT_DOUBLE_EQ(report.durationSeconds, 3600);
    // The encode one nanosecond before the hour falls in interval 3599, the last of 3600.
    EXPECT_EQ(report.timeline.size(), 3600u);
    EXPECT_EQ(report.timeline.back().counts.unchanged, 1);
}

TEST_F(PerformanceRecordingTest, OutOfOrderEventsAreIgnoredAndFirstEventsAddNoGap) {
    recording.recordCapture(&streamA, at(100), false);
    // This capture is older than the one before it and is dropped without moving the reference.
    // The gap is therefore 130 - 100 = 30 ms, not 80. The acknowledgement at 150 ms is treated the
    // same way, leaving a gap of 260 - 200 = 60 ms.
    recording.recordCapture(&streamA, at(50), false);
    recording.recordCapture(&streamA, at(130), false);
    acknowledge(200);
    acknowledge(150);
    acknowledge(260);
    PerformanceRecordingReport report = finish(1000);
    EXPECT_EQ(report.counts.captures, 2);
    EXPECT_EQ(report.counts.acknowledged, 2);
    EXPECT_EQ(report.timings.at("captureCallbackGap").count, 1);
    EXPECT_DOUBLE_EQ(*report.timings.at("captureCallbackGap").maximumMS, 30);
    EXPECT_EQ(report.timings.at("gpuAcknowledgementGap").count, 1);
    EXPECT_DOUBLE_EQ(*report.timings.at("gpuAcknowledgementGap").maximumMS, 60);
    EXPECT_EQ(report.timings.at("callbackToGPUAcknowledgement").count, 2);
}

TEST_F(PerformanceRecordingTest, AcknowledgementBounds) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::int64_t bytes, tiles, totalTiles;
        std::map<std::string, double> stages;
        bool counted;
    };
    // Bytes run from 0 to 66,387,968, the grid from 1 to 1800 tiles, and the changed tiles from 0
    // to the grid's size. In the NaN case the map yields the valid "encode" before the bad "send",
    // so the stages have to be checked as a whole before one of them is recorded.
    const std::vector<Case> cases = {
        {"largest message", 66'387'968, 1, 1800, {}, true},
        {"message too large", 66'387'969, 1, 1800, {}, false},
        {"negative bytes", -1, 1, 1800, {}, false},
        {"negative tiles", 0, -1, 1800, {}, false},
        {"more tiles than the grid", 0, 11, 10, {}, false},
        {"no grid", 0, 0, 0, {}, false},
        {"grid too large", 0, 1, 1801, {}, false},
        {"NaN stage", 0, 1, 10, {{"encode", 1}, {"send", nan}}, false},
        {"negative stage", 0, 1, 10, {{"encode", -0.5}}, false},
        {"stage over a day", 0, 1, 10, {{"encode", 86'400'000.5}}, false},
        {"negative zero stage", 0, 1, 10, {{"encode", -0.0}}, true},
    };
    std::uint64_t milliseconds = 0;
    for (const Case& c : cases) {
        // A recording of its own for each case, hiding the fixture's, so that earlier cases cannot
        // affect the count.
        PerformanceRecording recording;
        recording.begin(&streamA, start, {}, {});
        recording.recordAcknowledgement(at(milliseconds), at(milliseconds), c.bytes, c.tiles, c.totalTiles,
                                        "BC7", c.stages);
        auto report = recording.finish(at(1000), "test");
        ASSERT_TRUE(report);
        EXPECT_EQ(report->counts.acknowledged, c.counted ? 1 : 0) << c.name;
        // A refused acknowledgement feeds none of its other stages either.
        EXPECT_EQ(report->timings.count("encode"), c.counted && c.stages.count("encode") ? 1u : 0u) << c.name;
    }
    PerformanceRecording late;
    late.begin(&streamA, start, {}, {});
    // The capture would come one millisecond after its acknowledgement, so the event is refused
    // rather than given a negative latency.
    late.recordAcknowledgement(at(10), at(11), 0, 1, 10, "BC7", {});
    EXPECT_EQ(late.progress(at(20))->acknowledged, 0);
}

TEST_F(PerformanceRecordingTest, DenseUpdatesAndCodecNames) {
    acknowledge(1, {}, 0, 450, 1800, "BC1");
    acknowledge(2, {}, 0, 449, 1800, "bc1");
    acknowledge(3, {}, 0, 1, 1, "");
    acknowledge(4, {}, 0, 1, 4, "CPU tiles");
    acknowledge(5, {}, 0, 0, 1, "BC7");
    PerformanceRecordingReport report = finish(1000);
    // Dense means at least a quarter of the tiles: 450 of 1800, 1 of 1 and 1 of 4 qualify, while
    // 449 of 1800 and 0 of 1 do not.
    EXPECT_EQ(report.counts.denseAcknowledgements, 3);
    // Codec names are matched exactly, so "bc1" and the empty name share the "unknown" entry.
    EXPECT_EQ(report.counts.codecFrames, (std::map<std::string, std::int64_t>{
                                             {"BC1", 1}, {"BC7", 1}, {"CPU tiles", 1}, {"unknown", 2}}));
    EXPECT_EQ(report.timeline.at(0).counts.codecFrames, report.counts.codecFrames);
}

TEST(PerformanceRecordingMetadata, ValuesAreCutToTheirFirstCharacters) {
    PerformanceRecording recording;
    std::string longKey(3000, 'k');
    // "é" as e and a combining accent: one character of three bytes.
    std::string accented;
    for (int i = 0; i < 2100; ++i)
        accented += "e\xCC\x81";
    recording.begin(&streamA, start, {},
                    {{"activity", std::string(3000, 'a')}, {longKey, "x"}, {"accented", accented}});
    auto report = recording.finish(start + 1, "test");
    ASSERT_TRUE(report);
    // Values are cut to 2048 characters, while keys keep their full length.
    EXPECT_EQ(report->metadata.at("activity"), std::string(2048, 'a'));
    EXPECT_EQ(report->metadata.at(longKey), "x");
    // The cut counts visible characters, 2048 of three bytes each. Counting code points would keep
    // half as many accented letters, and counting bytes could split one in the middle.
    EXPECT_EQ(report->metadata.at("accented").size(), 2048u * 3);
}

TEST_F(PerformanceRecordingTest, FinishRightAfterBegin) {
    PerformanceRecordingReport report = *recording.finish(start + 1, "quick");
    EXPECT_EQ(report.schemaVersion, 1);
    // One nanosecond is enough for a report. It has a single interval just as long, and its rates
    // are zero because no events are divided by that tiny duration.
    EXPECT_DOUBLE_EQ(report.durationSeconds, 0.000000001);
    ASSERT_EQ(report.timeline.size(), 1u);
    EXPECT_DOUBLE_EQ(report.timeline[0].durationSeconds, 0.000000001);
    EXPECT_EQ(report.timeline[0].counts, PerformanceCounts());
    EXPECT_EQ(report.timeline[0].captureFPS, 0);
    EXPECT_FALSE(report.timeline[0].callbackToACKMeanMS);
    EXPECT_EQ(report.stopReason, "quick");
    EXPECT_EQ(report.notes, PerformanceRecordingReport::recordingNotes());
    EXPECT_EQ(report.notes.size(), 9u);
}

TEST_F(PerformanceRecordingTest, FinishAtOrBeforeTheStartDiscards) {
    recording.recordEncode(start, true, false);
    // With no time elapsed there is nothing to report, but the recording ends all the same.
    // Progress is then absent, later events are ignored, and a further finish returns nothing.
    EXPECT_FALSE(recording.finish(start, "cancel"));
    EXPECT_FALSE(recording.progress(at(1)));
    recording.recordEncode(at(1), true, false);
    EXPECT_FALSE(recording.finish(at(2), "idle"));
    // The recorder can run again.
    recording.begin(&streamA, start, {}, {});
    EXPECT_TRUE(recording.finish(at(2), "again"));
}

TEST_F(PerformanceRecordingTest, DurationCoversTheLastEventAndStopsAtOneHour) {
    recording.recordEncode(at(3000), true, false);
    // The last event wins over the earlier finish time. One nanosecond is added because the end is
    // exclusive, so the event at 3000 ms lies inside the report.
    EXPECT_DOUBLE_EQ(finish(1000).durationSeconds, 3.000000001);

    recording.begin(&streamA, start, {}, {});
    // Two hours are requested, and the duration is cut to the one-hour maximum.
    EXPECT_DOUBLE_EQ(finish(2 * 3'600'000).durationSeconds, 3600);
}

TEST_F(PerformanceRecordingTest, PartialLastSecondDoublesItsRates) {
    recording.recordCapture(&streamA, at(2100), false);
    // Each of the two acknowledgements carries 15,625,000 bytes, 250 million bits together. Over
    // the last half second that is 0.5 Gbit/s, and two acknowledgements give a rate of 4 per
    // second.
    acknowledge(2200, {{"encode", 4}, {"send", 1}}, 125'000'000 / 8);
    acknowledge(2400, {{"encode", 8}}, 125'000'000 / 8);
    PerformanceRecordingReport report = finish(2500);
    ASSERT_EQ(report.timeline.size(), 3u);
    // Seconds without events still get an interval, so the timeline has no holes. Their rates are
    // zero, and their latency figures are absent.
    for (std::int64_t second = 0; second < 2; ++second) {
        const PerformanceInterval& quiet = report.timeline[static_cast<std::size_t>(second)];
        EXPECT_EQ(quiet.offsetSeconds, second);
        EXPECT_EQ(quiet.durationSeconds, 1);
        EXPECT_EQ(quiet.counts, PerformanceCounts());
        EXPECT_EQ(quiet.gpuAcknowledgedFPS, 0);
        EXPECT_FALSE(quiet.callbackToACKMaximumMS);
        EXPECT_TRUE(quiet.stageMeansMS.empty());
    }
    const PerformanceInterval& last = report.timeline[2];
    EXPECT_EQ(last.offsetSeconds, 2);
    EXPECT_DOUBLE_EQ(last.durationSeconds, 0.5);
    EXPECT_DOUBLE_EQ(last.captureFPS, 2);
    EXPECT_DOUBLE_EQ(last.gpuAcknowledgedFPS, 4);
    EXPECT_DOUBLE_EQ(last.payloadGbitPerSecond, 0.5);
    EXPECT_DOUBLE_EQ(*last.callbackToACKMeanMS, 10);
    EXPECT_DOUBLE_EQ(*last.callbackToACKMaximumMS, 10);
    // A stage is averaged over the acknowledgements that reported it: encode is (4 + 8) / 2 = 6,
    // and send is 1 / 1, not 1 / 2.
    EXPECT_EQ(last.stageMeansMS, (std::map<std::string, double>{{"encode", 6}, {"send", 1}}));
    EXPECT_EQ(last.stageMaximaMS, (std::map<std::string, double>{{"encode", 8}, {"send", 1}}));
}

TEST(PerformanceRecordingCallback, TimeAboveOneDayCountsButSkipsTheHistogram) {
    constexpr std::uint64_t threeDays = 3ull * 86'400 * 1'000'000'000;
    PerformanceRecording recording;
    recording.begin(&streamA, threeDays, {}, {});
    recording.recordAcknowledgement(threeDays + 1000, 0, 10, 1, 1, "BC7", {});
    auto report = recording.finish(threeDays + 2000, "test");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->counts.acknowledged, 1);
    // The latency of three days is past the histogram's limit of one day, so the entry exists but
    // is empty. The interval's mean does not go through the histogram and keeps the full
    // 259,200,000.001 ms.
    EXPECT_EQ(report->timings.at("callbackToGPUAcknowledgement").count, 0);
    EXPECT_NEAR(*report->timeline[0].callbackToACKMeanMS, 259'200'000.001, 1e-6);
}

TEST_F(PerformanceRecordingTest, ProgressFollowsTheRecording) {
    // A time before the start reads as zero seconds; a plain unsigned subtraction would wrap to a
    // huge number.
    EXPECT_EQ(recording.progress(start - 5)->seconds, 0);
    acknowledge(100);
    auto progress = recording.progress(at(1500));
    ASSERT_TRUE(progress);
    EXPECT_DOUBLE_EQ(progress->seconds, 1.5);
    EXPECT_EQ(progress->acknowledged, 1);
    EXPECT_DOUBLE_EQ(recording.progress(start + 5 * hour)->seconds, 3600);
    finish(2000);
    EXPECT_FALSE(recording.progress(at(1500)));
    // The recorder is idle here, so this event is lost and must not show up in the recording begun
    // next.
    acknowledge(1600);
    recording.begin(&streamA, start, {}, {});
    EXPECT_EQ(recording.progress(at(1700))->acknowledged, 0);
}

TEST(PerformanceRecordingThreads, EventsFromManyThreadsAreAllCounted) {
    PerformanceRecording recording;
    recording.begin(&streamA, start, {}, {});
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&recording, t] {
            for (std::uint64_t i = 0; i < 1000; ++i) {
                // Threads 0 and 2 report encoded updates, 1 and 3 unchanged ones, giving 2000 of
                // each. Times from different threads arrive interleaved, so an encode older than
                // the previous one still has to count, unlike a capture.
                recording.recordEncode(at(i), t % 2 == 0, false);
                // Reading the progress between events makes readers and writers compete for the
                // same state.
                recording.progress(at(i));
            }
        });
    }
    // Joining first means that finish sees the events of all four threads; one arriving after it
    // would be ignored.
    for (auto& thread : threads)
        thread.join();
    auto report = recording.finish(at(1000), "test");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->counts.encoded, 2000);
    EXPECT_EQ(report->counts.unchanged, 2000);
}

}  // namespace
}  // namespace morvane::diagnostics

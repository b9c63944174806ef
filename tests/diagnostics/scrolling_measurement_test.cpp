/*
 * Feeds hand-made nanosecond times to ScrollingMeasurement, so windows, gaps and latencies come
 * out exact without a real clock. A measurement opens with begin for one stream, takes capture,
 * encode and acknowledgement events, and gives a ScrollingReport from finish once the window has
 * ended. The fixture opens a ten-second window before its tests, and its finish helper closes that
 * window at the exact end. The last test drives TimingSamples directly, for the ranks and refused
 * values behind the report's timing lines.
 */
#include "diagnostics/scrolling_measurement.h"
#include "diagnostics/timing_samples.h"
#include "link/varno_error.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace morvane::diagnostics {
namespace {

// Starting at nine seconds leaves room for times before the window, such as start - 1 or a
// callback 1 ms ahead of at(0), without unsigned wraparound.
constexpr std::uint64_t start = 9'000'000'000;
constexpr std::uint64_t second = 1'000'000'000;
// Only the addresses of these two are used: a capture counts when it carries the same address that
// begin received.
int stream = 0;
int otherStream = 0;

constexpr std::uint64_t at(std::uint64_t milliseconds) {
    return start + milliseconds * 1'000'000;
}

const std::string closingNote =
    "\nEach counter covers the same fixed time window. Identical/coalesced captures and in-flight boundary "
    "frames "
    "can make counts differ. ACK cadence is measured on the Host, not physical panel presentation. Pauses "
    "during "
    "this test remain part of its result.";

class ScrollingMeasurementTest : public ::testing::Test {
  protected:
    void SetUp() override { measurement.begin(&stream, start, 10 * second); }

    // Latency is in milliseconds and sets the callback time backwards from the acknowledgement.
    // One stage value fills all five stage timings, so a refused stage does not show which of the
    // five was checked.
    void acknowledge(std::uint64_t milliseconds, std::uint64_t latency,
                     std::function<std::string()> detail = {}, double stage = 1, std::int64_t tiles = 10,
                     std::int64_t bytes = 1000) {
        measurement.recordAcknowledgement(at(milliseconds), at(milliseconds) - latency * 1'000'000, stage,
                                          stage, stage, stage, stage, tiles, bytes, detail);
    }

    // Asks at the first instant a report is due. If none comes, the empty report lets the caller
    // go on reading fields after the failed expectation.
    ScrollingReport finish() {
        auto report = measurement.finish(at(10'000));
        EXPECT_TRUE(report);
        return report.value_or(ScrollingReport{});
    }

    ScrollingMeasurement measurement;
};

TEST(ScrollingMeasurementBegin, DurationLimits) {
    ScrollingMeasurement measurement;
    EXPECT_NO_THROW(measurement.begin(&stream, 0, 60'000'000'000));
    // The three refusals are one nanosecond over a minute, a zero length, and an end that wraps:
    // the maximum minus 5, plus 6, is 0. The last begin in this test ends exactly on the maximum
    // and is accepted.
    for (auto [begin, duration] : {std::pair<std::uint64_t, std::uint64_t>{0, 60'000'000'001},
                                   {0, 0},
                                   {std::numeric_limits<std::uint64_t>::max() - 5, 6}}) {
        try {
            measurement.begin(&stream, begin, duration);
            FAIL() << duration;
        } catch (const link::VarnoError& error) {
            EXPECT_STREQ(error.what(), "Invalid measurement duration.");
        }
    }
    // The failed calls left the first measurement running.
    measurement.recordEncode(59'999'999'999, true);
    // The encode one nanosecond before the end still counts, so begin has to check its arguments
    // before it touches the running measurement.
    EXPECT_EQ(measurement.finish(60'000'000'000)->encoded, 1);
    EXPECT_NO_THROW(measurement.begin(&stream, std::numeric_limits<std::uint64_t>::max() - 5, 5));
}

TEST_F(ScrollingMeasurementTest, SecondBeginStartsAFreshWindow) {
    measurement.recordEncode(at(1), true);
    measurement.recordCapture(&stream, at(1));
    measurement.begin(&stream, start, 10 * second);
    // Had the capture at 1 ms survived the second begin, this one would have made a gap of 1 ms;
    // the gap count of 0 shows that the last capture time was cleared too.
    measurement.recordCapture(&stream, at(2));
    ScrollingReport report = finish();
    EXPECT_EQ(report.encoded, 0);
    EXPECT_EQ(report.captures, 1);
    EXPECT_EQ(report.captureGaps.count, 0);
}

TEST_F(ScrollingMeasurementTest, FinishWaitsForTheEndAndReportsTheFixedSpan) {
    measurement.recordEncode(at(5), false);
    // One nanosecond early, finish returns nothing and leaves the measurement running, so the next
    // encode still counts.
    EXPECT_FALSE(measurement.finish(at(10'000) - 1));
    measurement.recordEncode(at(6), false);
    auto report = measurement.finish(at(10'000) + 500 * second);
    ASSERT_TRUE(report);
    // Finish came 500 seconds late, yet the span is the requested one; rates would shrink if they
    // were divided by the elapsed time.
    EXPECT_EQ(report->seconds, 10);
    EXPECT_EQ(report->unchanged, 2);
    EXPECT_FALSE(measurement.finish(at(20'000)));
}

// The window includes its start and excludes its end. Captures at 100 and 130 ms remain, giving
// one gap of 30 ms; had the late one at 90 replaced the last time, the gap would be 40.
TEST_F(ScrollingMeasurementTest, EventsOutsideTheWindowStreamOrOrderAreIgnored) {
    measurement.recordCapture(&stream, start - 1);
    measurement.recordCapture(&otherStream, at(1));
    measurement.recordCapture(&stream, at(10'000));
    measurement.recordCapture(&stream, at(100));
    measurement.recordCapture(&stream, at(90));
    measurement.recordCapture(&stream, at(130));
    measurement.recordEncode(at(10'000), true);
    measurement.recordEncode(start, true);
    acknowledge(500, 20);
    acknowledge(400, 20);
    acknowledge(10'000, 20);
    // This callback lies after its own acknowledgement, which would make the latency negative, so
    // it is dropped. It must not move the last acknowledgement time either, or the one at 540 ms
    // would be out of order and the gap of 40 ms lost.
    measurement.recordAcknowledgement(at(600), at(601), 1, 1, 1, 1, 1, 1, 1, {});
    acknowledge(540, 20);
    ScrollingReport report = finish();
    EXPECT_EQ(report.captures, 2);
    EXPECT_EQ(report.captureGaps.count, 1);
    EXPECT_DOUBLE_EQ(*report.captureGaps.maximum, 30);
    EXPECT_EQ(report.encoded, 1);
    EXPECT_EQ(report.acknowledged, 2);
    EXPECT_DOUBLE_EQ(*report.acknowledgementGaps.maximum, 40);
}

TEST_F(ScrollingMeasurementTest, AcknowledgementBounds) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double infinity = std::numeric_limits<double>::infinity();
    // The time rises with each call, so wrong order cannot be the cause of a refusal; only the
    // value under test can.
    std::uint64_t milliseconds = 1;
    for (double stage : {-1.0, nan, infinity})
        acknowledge(milliseconds++, 1, {}, stage);
    acknowledge(milliseconds++, 1, {}, 1, 1801);
    acknowledge(milliseconds++, 1, {}, 1, -1);
    acknowledge(milliseconds++, 1, {}, 1, 1, 66'387'969);
    acknowledge(milliseconds++, 1, {}, 1, 1, -1);
    EXPECT_EQ(finish().acknowledged, 0);

    // The earlier finish ended the measurement, so the accepted limits need a new window. Negative
    // zero passes as zero: the means are (1'000'000 + 0) / 2 and (1800 + 0) / 2.
    measurement.begin(&stream, start, 10 * second);
    acknowledge(1, 1, {}, 1'000'000, 1800, 66'387'968);
    acknowledge(2, 1, {}, -0.0, 0, 0);
    ScrollingReport report = finish();
    EXPECT_EQ(report.acknowledged, 2);
    EXPECT_EQ(report.largestPacketBytes, 66'387'968);
    EXPECT_DOUBLE_EQ(report.meanGPU, 500'000);
    EXPECT_DOUBLE_EQ(report.meanTiles, 900);
}

// The detail function is called only when an update enters the list, so its cost is not paid for
// ordinary updates. The first three fill the list and d9 pushes out a5. Then e7 only ties with c7,
// the lowest entry, and changes nothing, so calls stays at 4. Equal latencies keep their order of
// arrival.
TEST_F(ScrollingMeasurementTest, KeepsTheThreeSlowestUpdates) {
    int calls = 0;
    auto detail = [&calls](std::string text) {
        return [&calls, text] {
            ++calls;
            return text;
        };
    };
    acknowledge(10, 5, detail("a5"));
    acknowledge(20, 9, detail("b9"));
    acknowledge(30, 7, detail("c7"));
    acknowledge(40, 9, detail("d9"));
    EXPECT_EQ(calls, 4);
    acknowledge(50, 7, detail("e7"));
    EXPECT_EQ(calls, 4);
    // This is the slowest update, but it has no detail function and so takes no place in the list;
    // it is still counted as the sixth acknowledgement.
    acknowledge(60, 100);
    ScrollingReport report = finish();
    EXPECT_EQ(report.slowUpdates, (std::vector<std::string>{"b9", "d9", "c7"}));
    EXPECT_EQ(report.acknowledged, 6);
}

TEST_F(ScrollingMeasurementTest, SlowUpdateDetailIsCutToItsFirstCharacters) {
    std::string flags;
    // A flag emoji is two code points, eight bytes, and one character.
    for (int i = 0; i < 2050; ++i)
        flags += "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";
    acknowledge(10, 5, [&flags] { return flags; });
    ScrollingReport report = finish();
    ASSERT_EQ(report.slowUpdates.size(), 1u);
    // The limit is 2048 characters, not bytes: the last two of the 2050 flags go and 16,384 bytes
    // remain.
    EXPECT_EQ(report.slowUpdates[0].size(), 2048u * 8);
}

// A gap needs two captures, so one capture leaves the gap line without figures. With no
// acknowledgements the means are 0, not the result of a division by zero, and the text leaves out
// the lines for means and slow updates.
TEST_F(ScrollingMeasurementTest, TextWithoutObservations) {
    measurement.recordCapture(&stream, at(1));
    ScrollingReport report = finish();
    EXPECT_EQ(report.meanGPU, 0);
    EXPECT_EQ(report.meanTiles, 0);
    EXPECT_EQ(report.text(),
              "Frozen activity measurement — 10.0 seconds\n"
              "Complete captures 0.1/s • changing updates encoded 0.0/s • GPU ACKs 0.0/s\n"
              "Captured 1 • encoded 0 • identical captures omitted 0 • acknowledged 0\n"
              "Capture gaps: not enough observations; 0 over 25 ms\n"
              "ACK gaps: not enough observations; 0 over 25 ms\n"
              "Callback-to-ACK: not enough observations" +
                  closingNote);
}

// Captures at 0, 30, 60 and 90 ms make three gaps of 30. Both acknowledgements have a latency of
// 50 ms, so they are listed by arrival. The tile mean of 152.5 prints as 153, and 4 MiB over 10
// seconds is 33,554,432 bits / 10 s, or 0.003 Gbit/s.
TEST_F(ScrollingMeasurementTest, TextOfAMeasurement) {
    for (std::uint64_t i = 0; i < 4; ++i) {
        measurement.recordCapture(&stream, at(i * 30));
        measurement.recordEncode(at(i * 30 + 1), i != 3);
    }
    measurement.recordAcknowledgement(at(50), at(0), 2, 3, 4, 5, 6, 100, 3 * 1'048'576,
                                      [] { return "first"; });
    measurement.recordAcknowledgement(at(80), at(30), 4, 5, 6, 7, 8, 205, 1'048'576, [] { return "second"; });
    EXPECT_EQ(finish().text(),
              "Frozen activity measurement — 10.0 seconds\n"
              "Complete captures 0.4/s • changing updates encoded 0.3/s • GPU ACKs 0.2/s\n"
              "Captured 4 • encoded 3 • identical captures omitted 1 • acknowledged 2\n"
              "Capture gaps: median 30.0 / p95 30.0 / max 30.0 ms; 3 over 25 ms\n"
              "ACK gaps: median 30.0 / p95 30.0 / max 30.0 ms; 1 over 25 ms\n"
              "Callback-to-ACK: median 50.0 / p95 50.0 / max 50.0 ms\n"
              "Whole-test mean GPU/collect 3.0 / encode 4.0 / iMac decode 5.0 / render-queue 6.0 / frame ACK "
              "7.0 ms\n"
              "Mean 153 tiles • largest acknowledged packet 3.00 MiB • 0.003 Gbit/s acknowledged payload\n"
              "\n"
              "Slowest callback-to-ACK updates within this test:\n"
              "first\n"
              "second" +
                  closingNote);
}

// The first 4096 latencies are 1 ms and the other 904 are 30 ms. The late ones miss the percentile
// sample, so p95 stays 1, while the maximum and the count over 25 ms still see them.
TEST_F(ScrollingMeasurementTest, PercentilesCoverTheFirstObservationsOnly) {
    for (std::uint64_t i = 0; i < 5000; ++i)
        acknowledge(i, i < 4096 ? 1 : 30);
    ScrollingReport report = finish();
    EXPECT_EQ(report.latency.count, 5000);
    EXPECT_EQ(report.latency.sampled, 4096);
    EXPECT_EQ(report.latency.p95, 1);
    EXPECT_EQ(report.latency.maximum, 30);
    EXPECT_EQ(report.latency.over25, 904);
    EXPECT_NE(report.text().find(
                  "\nPercentiles use the first 4096 observations; counts, means and maxima cover the "
                  "whole test.\nEach counter"),
              std::string::npos);
}

TEST_F(ScrollingMeasurementTest, CancelDiscardsTheMeasurement) {
    measurement.recordEncode(at(1), true);
    measurement.cancel();
    measurement.recordEncode(at(2), true);
    EXPECT_FALSE(measurement.finish(at(10'000)));
}

// NaN, infinity and -0.5 are refused, leaving 1, 2, 3, 4. Nearest rank picks the second value for
// the median and the fourth for p95 (0.95 * 4 = 3.8, rounded up); averaging the middle pair would
// give 2.5.
TEST(TimingSamples, NearestRankAndRefusedValues) {
    TimingSamples samples;
    EXPECT_EQ(samples.summary(), TimingSummary{});
    for (double value : {4.0, 2.0, std::numeric_limits<double>::quiet_NaN(), 3.0, -0.5, 1.0,
                         std::numeric_limits<double>::infinity()}) {
        samples.add(value);
    }
    TimingSummary summary = samples.summary();
    EXPECT_EQ(summary.count, 4);
    EXPECT_EQ(summary.median, 2);
    EXPECT_EQ(summary.p95, 4);
    EXPECT_EQ(summary.mean, 2.5);

    TimingSamples single;
    // Negative zero is not below zero, so it is accepted, and it must print without a minus sign.
    single.add(-0.0);
    EXPECT_EQ(single.summary().median, 0);
    EXPECT_EQ(single.summary().p95, 0);
    EXPECT_EQ(single.summary().text(), "median 0.0 / p95 0.0 / max 0.0 ms");
    EXPECT_EQ((TimingSummary{.count = 1, .median = 1, .maximum = 1}).text(), "not enough observations");
}

}  // namespace
}  // namespace morvane::diagnostics

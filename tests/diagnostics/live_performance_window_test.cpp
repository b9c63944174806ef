/*
 * Checks the running totals behind the live performance figures and the sample they are turned
 * into. Frames are acknowledged into an open window; sampling at a later time divides the totals
 * by the elapsed nanoseconds, empties the window and starts the next one at that time. The last
 * size and codec outlive the window, so a sample without frames still describes the picture. The
 * remaining tests cover the sample's JSON form, where the processing time is optional and
 * malformed or non-finite values raise VarnoError.
 */
#include "diagnostics/live_performance_window.h"
#include "link/varno_error.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>

namespace morvane::diagnostics {
namespace {

TEST(LivePerformanceWindow, SampleTurnsOneSecondOfFramesIntoRates) {
    LivePerformanceWindow window(1'000'000'000);
    // 30 frames of 125,000 bytes make 3,750,000 bytes, or 30 million bits, so over the one second
    // from 1e9 to 2e9 ns the frame rate and the megabit rate both come to 30.
    for (int i = 0; i < 30; ++i)
        window.acknowledge(2560, 1440, "BC7", 125'000, 2.0);
    LivePerformance sample = window.sample(2'000'000'000);
    EXPECT_DOUBLE_EQ(sample.framesPerSecond, 30);
    EXPECT_DOUBLE_EQ(sample.payloadMegabitsPerSecond, 30);
    ASSERT_TRUE(sample.processingMilliseconds);
    EXPECT_DOUBLE_EQ(*sample.processingMilliseconds, 2);
    EXPECT_EQ(sample.width, 2560);
    EXPECT_EQ(sample.height, 1440);
    EXPECT_EQ(sample.codec, "BC7");
    // Sampling closes the window: its end becomes the next start and the sums return to zero, so
    // no frame is counted in two samples.
    EXPECT_EQ(window.start, 2'000'000'000u);
    EXPECT_EQ(window.frames, 0);
    EXPECT_EQ(window.bytes, 0);
    EXPECT_EQ(window.processing, 0);
}

TEST(LivePerformanceWindow, EmptyWindowKeepsSizeAndCodec) {
    LivePerformanceWindow window(0);
    window.acknowledge(1920, 1080, "BC1", 1000, 1);
    // This sample uses up the single frame and leaves the following second empty. Without frames
    // there is no mean to take, hence an absent processing time rather than zero.
    window.sample(500'000'000);
    LivePerformance sample = window.sample(1'500'000'000);
    EXPECT_EQ(sample.framesPerSecond, 0);
    EXPECT_EQ(sample.payloadMegabitsPerSecond, 0);
    EXPECT_FALSE(sample.processingMilliseconds);
    EXPECT_EQ(sample.width, 1920);
    EXPECT_EQ(sample.height, 1080);
    EXPECT_EQ(sample.codec, "BC1");
}

TEST(LivePerformanceWindow, SamplingAgainAtTheSameInstantChangesNothing) {
    LivePerformanceWindow window(100);
    window.acknowledge(10, 10, "CPU tiles", 1'000'000, 4);
    LivePerformance first = window.sample(1'000'000'100);
    EXPECT_EQ(window.sample(1'000'000'100), first);

    // A frame acknowledged since stays in the open window; only the size and codec show at once.
    window.acknowledge(20, 20, "BC7", 5, 1);
    // Time 50 lies before the window's start at 1,000,000,100, so there is no elapsed time to
    // divide by. The earlier rates come back and the window stays open, keeping the new frame for
    // a later sample.
    LivePerformance again = window.sample(50);
    EXPECT_EQ(again.framesPerSecond, first.framesPerSecond);
    EXPECT_EQ(again.processingMilliseconds, first.processingMilliseconds);
    EXPECT_EQ(again.codec, "BC7");
    EXPECT_EQ(window.frames, 1);
    EXPECT_EQ(window.bytes, 5);
    EXPECT_EQ(window.start, 1'000'000'100u);
}

TEST(LivePerformanceWindow, RefusedBytesAndTimesStillCountTheFrame) {
    LivePerformanceWindow window(0);
    window.acknowledge(1, 1, "x", -5, -1);
    window.acknowledge(1, 1, "x", 100, std::numeric_limits<double>::quiet_NaN());
    window.acknowledge(1, 1, "x", 0, std::numeric_limits<double>::infinity());
    window.acknowledge(1, 1, "x", 0, 6);
    // Negative, NaN and infinite inputs add nothing to the sums, but their frames still count. The
    // mean is therefore 6 ms over 4 frames, 1.5 ms.
    EXPECT_EQ(window.frames, 4);
    EXPECT_EQ(window.bytes, 100);
    EXPECT_EQ(window.processing, 6);
    EXPECT_DOUBLE_EQ(*window.sample(1'000'000'000).processingMilliseconds, 1.5);
}

TEST(LivePerformance, HasPictureNeedsBothSides) {
    EXPECT_FALSE(LivePerformance().hasPicture());
    EXPECT_FALSE((LivePerformance{.width = 5120, .height = 0}).hasPicture());
    EXPECT_FALSE((LivePerformance{.width = -1, .height = 10}).hasPicture());
    EXPECT_TRUE((LivePerformance{.width = 1, .height = 1}).hasPicture());
}

TEST(LivePerformance, JsonRoundTripAndOptionalProcessing) {
    LivePerformance none{.width = 5120, .height = 2880, .framesPerSecond = 59.5, .codec = "BC7"};
    nlohmann::json json = none.toJson();
    EXPECT_FALSE(json.contains("processingMilliseconds"));
    EXPECT_EQ(json.size(), 5u);
    EXPECT_TRUE(json["width"].is_number_integer());
    EXPECT_EQ(LivePerformance::fromJson(json), none);

    LivePerformance some = none;
    some.processingMilliseconds = 3.25;
    some.payloadMegabitsPerSecond = 812.5;
    EXPECT_EQ(LivePerformance::fromJson(nlohmann::json::parse(some.toJson().dump())), some);
}

TEST(LivePerformance, MalformedJsonIsRefused) {
    nlohmann::json good = LivePerformance{.width = 1, .height = 2, .codec = "BC1"}.toJson();
    for (const char* key : {"width", "height", "framesPerSecond", "payloadMegabitsPerSecond", "codec"}) {
        nlohmann::json missing = good;
        missing.erase(key);
        EXPECT_THROW(LivePerformance::fromJson(missing), link::VarnoError) << key;
    }
    // Values of the wrong type are refused rather than converted. The last width is an integer,
    // but as the largest unsigned 64-bit value it does not fit a signed one.
    for (auto [key, value] : {std::pair<const char*, nlohmann::json>{"width", 1.5},
                              {"height", true},
                              {"framesPerSecond", "fast"},
                              {"codec", 7},
                              {"processingMilliseconds", "slow"},
                              {"width", 18446744073709551615u}}) {
        nlohmann::json wrong = good;
        wrong[key] = value;
        EXPECT_THROW(LivePerformance::fromJson(wrong), link::VarnoError) << key;
    }
    EXPECT_THROW(LivePerformance::fromJson(nlohmann::json::array()), link::VarnoError);
    // An explicit null reads the same as a missing key.
    nlohmann::json nullProcessing = good;
    nullProcessing["processingMilliseconds"] = nullptr;
    EXPECT_FALSE(LivePerformance::fromJson(nullProcessing).processingMilliseconds);
}

TEST(LivePerformance, NonFiniteNumbersCannotBeWritten) {
    LivePerformance performance;
    // JSON has no infinity, and nlohmann would dump it as null, so the refusal has to come from
    // toJson itself.
    performance.framesPerSecond = std::numeric_limits<double>::infinity();
    EXPECT_THROW(performance.toJson(), link::VarnoError);
}

}  // namespace
}  // namespace morvane::diagnostics

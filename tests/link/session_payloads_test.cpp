/*
 * Pins the byte layouts of two link payloads. Brightness goes out as two big-endian bytes counted
 * in thousandths, while an acknowledgement carries an id and two durations as big-endian 64-bit
 * numbers. Writing is lenient and reading is strict: the writers clamp or encode values that the
 * readers refuse. Several checks therefore feed a writer's output straight back into the reader.
 */
#include "link/brightness_message.h"
#include "link/frame_acknowledgement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace morvane::link {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Levels outside 0 to 1 are clamped, so 1.5 is sent as 1000 (0x03E8). Infinity goes to 0 along
// with NaN, not to the maximum.
TEST(BrightnessMessage, EncodesLevelsInThousandths) {
    struct Case {
        double level;
        Bytes expected;
    };
    const Case cases[] = {
        {0.25, {0x00, 0xFA}},
        {1.0, {0x03, 0xE8}},
        {1.5, {0x03, 0xE8}},
        {0.0625, {0x00, 0x3F}},  // 62.5 rounds away from zero
        {0.0, {0x00, 0x00}},
        {-0.2, {0x00, 0x00}},
        {std::numeric_limits<double>::quiet_NaN(), {0x00, 0x00}},
        {std::numeric_limits<double>::infinity(), {0x00, 0x00}},
    };
    for (const auto& c : cases) {
        auto data = BrightnessMessage::data(c.level);
        EXPECT_EQ(Bytes(data.begin(), data.end()), c.expected) << c.level;
    }
}

// Decoding does not clamp: 0x03E9 is 1001, one past full brightness, and is refused like a wrong
// length.
TEST(BrightnessMessage, DecodesOnlyTwoBytesUpToAThousand) {
    EXPECT_EQ(BrightnessMessage::level(Bytes{0x03, 0xE8}), 1.0);
    EXPECT_EQ(BrightnessMessage::level(Bytes{0x00, 0x00}), 0.0);
    EXPECT_EQ(BrightnessMessage::level(Bytes{0x00, 0xFA}), 0.25);
    EXPECT_FALSE(BrightnessMessage::level(Bytes{0x03, 0xE9}));
    EXPECT_FALSE(BrightnessMessage::level(Bytes{0x01}));
    EXPECT_FALSE(BrightnessMessage::level(Bytes{0x00, 0x01, 0x00}));
    EXPECT_FALSE(BrightnessMessage::level(Bytes{}));
}

// Three 8-byte fields: id 1, then 0x1E8480 = 2,000,000 and 0x2DC6C0 = 3,000,000 nanoseconds.
const Bytes sample = {0, 0,    0,    0,    0, 0, 0, 1, 0, 0,    0,    0,
                      0, 0x1E, 0x84, 0x80, 0, 0, 0, 0, 0, 0x2D, 0xC6, 0xC0};

TEST(FrameAcknowledgement, WritesIdAndTimingsBigEndian) {
    FrameAcknowledgement acknowledgement(1, 2'000'000, 3'000'000);
    EXPECT_TRUE(acknowledgement.hasTimings());
    auto data = acknowledgement.data();
    EXPECT_EQ(Bytes(data.begin(), data.end()), sample);
}

TEST(FrameAcknowledgement, ReadsTheFullAndTheShortForm) {
    auto full = FrameAcknowledgement::fromData(sample);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->id(), 1u);
    EXPECT_EQ(full->decodeNanoseconds(), 2'000'000u);
    EXPECT_EQ(full->renderNanoseconds(), 3'000'000u);
    EXPECT_TRUE(full->hasTimings());

    auto idOnly = FrameAcknowledgement::fromData(std::span(sample).first(8));
    ASSERT_TRUE(idOnly);
    EXPECT_EQ(idOnly->id(), 1u);
    EXPECT_FALSE(idOnly->hasTimings());
    EXPECT_EQ(idOnly->decodeNanoseconds(), 0u);
    // Writing uses the 24-byte form even without timings, filling both durations with zeros.
    auto shortData = idOnly->data();
    Bytes expected(sample.begin(), sample.begin() + 8);
    expected.resize(24, 0);
    EXPECT_EQ(Bytes(shortData.begin(), shortData.end()), expected);
}

TEST(FrameAcknowledgement, RefusesBadLengthsIdsAndTimes) {
    // Sixteen bytes would hold an id and one duration; just 8 and 24 are accepted here.
    EXPECT_FALSE(FrameAcknowledgement::fromData(std::span(sample).first(16)));
    EXPECT_FALSE(FrameAcknowledgement::fromData(Bytes{}));
    EXPECT_FALSE(FrameAcknowledgement::fromData(Bytes(8, 0)));
    // Id 0 can be built and written, but the reader refuses it even with valid timings.
    EXPECT_FALSE(FrameAcknowledgement::fromData(FrameAcknowledgement(0, 1, 1).data()));

    // Each duration is checked on its own, and exactly 60 seconds still passes.
    EXPECT_TRUE(FrameAcknowledgement::fromData(FrameAcknowledgement(9, 60'000'000'000, 0).data()));
    EXPECT_TRUE(FrameAcknowledgement::fromData(FrameAcknowledgement(9, 0, 60'000'000'000).data()));
    EXPECT_FALSE(FrameAcknowledgement::fromData(FrameAcknowledgement(9, 0, 60'000'000'001).data()));
    EXPECT_FALSE(FrameAcknowledgement::fromData(FrameAcknowledgement(9, 60'000'000'001, 0).data()));
}

}  // namespace
}  // namespace morvane::link

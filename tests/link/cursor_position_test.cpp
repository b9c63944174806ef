/*
 * Pins down the six-byte form of a cursor position and the big-endian helpers for integers. The
 * bytes are a version, a visible flag, then x and y as 16-bit values in which 65535 stands for
 * 1.0. Coordinates are brought into range when a position is built, so encoding starts from values
 * between 0 and 1. Decoding is strict and returns nothing for input of another shape.
 */
#include "link/cursor_position.h"
#include "link/big_endian.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace morvane::link {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes encoded(const CursorPosition& position) {
    auto data = position.data();
    return Bytes(data.begin(), data.end());
}

TEST(CursorPosition, EncodesRoundingHalvesAwayFromZero) {
    // 0.5 * 65535 is 32767.5, which rounds up to 32768, or 0x8000.
    EXPECT_EQ(encoded(CursorPosition(0.5, 1, true)), (Bytes{1, 1, 0x80, 0x00, 0xFF, 0xFF}));
    EXPECT_EQ(encoded(CursorPosition(0, 0, false)), (Bytes{1, 0, 0, 0, 0, 0}));
    // 1.5 / 65535 sits exactly halfway between 1 and 2.
    EXPECT_EQ(encoded(CursorPosition(1.5 / 65535, 2.5 / 65535, false)), (Bytes{1, 0, 0, 2, 0, 3}));
}

TEST(CursorPosition, ClampsCoordinatesIntoTheUnitInterval) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        double in, out;
    };
    // Finite values go to the nearer end, so 7 becomes 1. Values that aren't finite all become 0,
    // even positive infinity.
    for (const Case& c : {Case{-3, 0}, Case{7, 1}, Case{nan, 0}, Case{infinity, 0}, Case{-infinity, 0},
                          Case{0.25, 0.25}, Case{-0.0, 0}}) {
        CursorPosition position(c.in, c.in, true);
        EXPECT_EQ(position.x(), c.out) << c.in;
        EXPECT_EQ(position.y(), c.out) << c.in;
    }
    EXPECT_EQ(encoded(CursorPosition(-3, 7, true)), (Bytes{1, 1, 0, 0, 0xFF, 0xFF}));
}

TEST(CursorPosition, DecodesOnlyVersionOneWithAValidVisibleByte) {
    auto position = CursorPosition::fromData(Bytes{1, 0, 0xFF, 0xFF, 0, 0});
    ASSERT_TRUE(position);
    EXPECT_EQ(position->x(), 1.0);
    EXPECT_EQ(position->y(), 0.0);
    EXPECT_FALSE(position->visible());
    position = CursorPosition::fromData(Bytes{1, 1, 0x12, 0x34, 0xAB, 0xCD});
    ASSERT_TRUE(position);
    // Decoding divides by the same 65535 that encoding multiplies by, so the exact comparison
    // holds and encoding again returns the same bytes.
    EXPECT_EQ(position->x(), 0x1234 / 65535.0);
    EXPECT_EQ(position->y(), 0xABCD / 65535.0);
    EXPECT_TRUE(position->visible());
    EXPECT_EQ(encoded(*position), (Bytes{1, 1, 0x12, 0x34, 0xAB, 0xCD}));

    // In order: version too low, version too high, a visible byte other than 0 or 1, one byte
    // short, one byte long, and empty.
    for (const Bytes& bad : {Bytes{0, 0, 0, 0, 0, 0}, Bytes{2, 0, 0, 0, 0, 0}, Bytes{1, 2, 0, 0, 0, 0},
                             Bytes{1, 0, 0, 0, 0}, Bytes{1, 0, 0, 0, 0, 0, 0}, Bytes{}}) {
        EXPECT_FALSE(CursorPosition::fromData(bad)) << bad.size();
    }
}

TEST(BigEndian, SixtyFourBitValues) {
    EXPECT_EQ(bigEndian(1), (std::array<std::uint8_t, 8>{0, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(bigEndian(0x0102030405060708ull), (std::array<std::uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(uint64(Bytes{0, 0, 0, 0, 0, 0, 0, 1}), 1u);
    EXPECT_EQ(uint64(Bytes{1, 0, 0, 0, 0, 0, 0, 0}), 1ull << 56);
    EXPECT_EQ(uint64(Bytes(8, 0xFF)), std::numeric_limits<std::uint64_t>::max());
    // The reader wants exactly eight bytes. It returns an empty optional for other lengths and
    // neither pads nor truncates.
    EXPECT_FALSE(uint64(Bytes(7, 0)));
    EXPECT_FALSE(uint64(Bytes(9, 0)));
    EXPECT_FALSE(uint64(Bytes{}));
}

TEST(BigEndian, EveryWidthReadsBackWhatItWrote) {
    Bytes bytes(14, 0);
    // The three writes cover 2 + 4 + 8 = 14 bytes without a gap, so a write of the wrong width
    // would damage its neighbour or leave a zero.
    writeBigEndian16(bytes.data(), 0xA1B2);
    writeBigEndian32(bytes.data() + 2, 0xC3D4E5F6);
    writeBigEndian64(bytes.data() + 6, 0x0102030405060708ull);
    EXPECT_EQ(bytes, (Bytes{0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(readBigEndian16(bytes.data()), 0xA1B2);
    EXPECT_EQ(readBigEndian32(bytes.data() + 2), 0xC3D4E5F6u);
    EXPECT_EQ(readBigEndian64(bytes.data() + 6), 0x0102030405060708ull);

    Bytes appended{9};
    // Appending must keep what is already in the vector, here the leading 9.
    appendBigEndian16(appended, 0xBEEF);
    appendBigEndian32(appended, 0xDEADBEEF);
    EXPECT_EQ(appended, (Bytes{9, 0xBE, 0xEF, 0xDE, 0xAD, 0xBE, 0xEF}));
    EXPECT_EQ(bigEndian32(0x01020304), (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
}

}  // namespace
}  // namespace morvane::link

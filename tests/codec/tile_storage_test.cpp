/*
 * Checks how tile data is sized and stored: the byte range and page rounding of TileStorage, the
 * division of a picture into tiles, and the raw values and tile sizes of the texture formats. The
 * tests share no state. The geometry and format tests rest on the same 128 x 64 tile, so a change
 * to that size affects both.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "codec/desktop_texture_format.h"
#include "codec/native/tile_geometry.h"
#include "codec/tile_storage.h"
#include "link/varno_error.h"

namespace morvane::codec {
namespace {

// Turns the outcome into text a test can compare: the message of the VarnoError thrown by the
// constructor, or an empty string when the count is accepted. Other exception types pass through.
std::string allocationError(std::int64_t count) {
    try {
        TileStorage storage(count);
    } catch (const link::VarnoError& error) {
        return error.message();
    }
    return "";
}

TEST(TileStorage, RefusesCountsOutsideTheTileDataRange) {
    EXPECT_EQ(allocationError(0), "Invalid tile allocation size.");
    EXPECT_EQ(allocationError(-1), "Invalid tile allocation size.");
    // One byte above the largest accepted count, which the next test allocates.
    EXPECT_EQ(allocationError(66'355'201), "Invalid tile allocation size.");
}

TEST(TileStorage, RoundsUpToWholePagesAndIsPageAligned) {
    const std::int64_t page = TileStorage::pageSize();
    struct Case {
        std::int64_t count;
        std::int64_t capacity;
    };
    // With 4096-byte pages, 4097 bytes need two pages, while 66,355,200 is exactly 16,200 pages
    // and is not enlarged.
    for (const Case& c : {Case{1, page}, Case{page, page}, Case{page + 1, 2 * page},
                          Case{66'355'200, (66'355'200 + page - 1) / page * page}}) {
        auto storage = TileStorage::create(c.count);
        EXPECT_EQ(storage->capacity(), c.capacity) << c.count;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(storage->pointer()) % page, 0u);
        // Every byte of the capacity is ours to write.
        std::memset(storage->pointer(), 0xA5, static_cast<std::size_t>(storage->capacity()));
    }
}

TEST(TileGeometry, CountsTilesRowByRow) {
    EXPECT_EQ(native::tileCount(5120, 2880), 1800);
    EXPECT_EQ(native::tileColumns(5120), 40);
    EXPECT_EQ(native::tileRows(2880), 45);
    EXPECT_EQ(native::tileCount(1, 1), 1);
    // One pixel past the tile edge in both directions opens a second column and a second row: 2 x
    // 2 = 4.
    EXPECT_EQ(native::tileCount(129, 65), 4);
    EXPECT_EQ(native::tileCount(128, 64), 1);
    EXPECT_TRUE(native::validPictureSize(5120, 2880));
    EXPECT_FALSE(native::validPictureSize(5121, 1));
    EXPECT_FALSE(native::validPictureSize(1, 2881));
    EXPECT_FALSE(native::validPictureSize(0, 1));
}

TEST(DesktopTextureFormat, AcceptsOnlyItsTwoRawValues) {
    for (int raw = 0; raw < 256; ++raw) {
        auto format = desktopTextureFormat(static_cast<std::uint8_t>(raw));
        if (raw == 1) {
            ASSERT_EQ(format, DesktopTextureFormat::bc1);
        } else if (raw == 7) {
            ASSERT_EQ(format, DesktopTextureFormat::bc7);
        } else {
            EXPECT_FALSE(format.has_value()) << raw;
        }
    }
    // BC1 stores 4 x 4 pixels in 8 bytes and BC7 in 16. A 128 x 64 tile has 32 x 16 = 512 such
    // blocks.
    EXPECT_EQ(tileBytes(DesktopTextureFormat::bc1), 4096);
    EXPECT_EQ(tileBytes(DesktopTextureFormat::bc7), 8192);
    EXPECT_EQ(pixelFormat(DesktopTextureFormat::bc1), TexturePixelFormat::bc1Rgba);
    EXPECT_EQ(static_cast<std::uint32_t>(pixelFormat(DesktopTextureFormat::bc7)), 152u);
    EXPECT_EQ(name(DesktopTextureFormat::bc1), "BC1 motion");
    EXPECT_EQ(name(DesktopTextureFormat::bc7), "BC7");
}

}  // namespace
}  // namespace morvane::codec

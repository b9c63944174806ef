/*
 * Tests the collector that compares a picture with a baseline tile by tile, lists the tiles that
 * differ and copies their pixels into slots of fixed size. Each call also brings the baseline up
 * to date, so the order of calls matters: a full collection comes first, and later calls report
 * what changed since the one before. Tiles are 128 x 64 pixels of four bytes, numbered row by row.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "codec/native/collect_tiles.h"
#include "codec/native/tile_geometry.h"

namespace morvane::codec::native {
namespace {

// A picture with padded rows, its packed baseline and room for every tile.
struct Scene {
    // The initialisers below use the stride to size the picture, so it must stay declared before
    // it.
    std::int64_t width, height;
    std::size_t stride;
    std::vector<std::uint8_t> picture, baseline, out;
    std::vector<std::uint16_t> indices;

    // The output starts as 0xCD so that padding the collector fails to clear shows up, and the
    // baseline starts as zeros. The random fill covers the row padding too, so padding copied by
    // mistake would not look like zeros.
    Scene(std::int64_t w, std::int64_t h, std::size_t padding = 0)
        : width(w),
          height(h),
          stride(w * 4 + padding),
          picture(stride * h),
          baseline(w * 4 * h),
          out(tileCount(w, h) * rawTileBytes, 0xCD),
          indices(tileCount(w, h)) {
        std::mt19937 random(7);
        for (auto& byte : picture)
            byte = static_cast<std::uint8_t>(random());
    }

    // Returns the number of tiles listed: 0 when nothing changed, -1 when the arguments are
    // refused.
    std::int64_t collect(bool full) {
        return qk_collect_tiles(picture.data(), stride, baseline.data(), baseline.size(), width, height, full,
                                indices.data(), indices.size(), out.data(), out.size());
    }

    // Steps by the stride and not by width x 4, so it finds the right pixel in padded rows too.
    std::uint8_t* pixel(std::int64_t x, std::int64_t y) { return picture.data() + y * stride + x * 4; }

    // Compares row by row because the baseline is packed while the picture has padding between its
    // rows.
    bool baselineMatchesPicture() const {
        for (std::int64_t y = 0; y < height; ++y) {
            if (std::memcmp(picture.data() + y * stride, baseline.data() + y * width * 4, width * 4) != 0) {
                return false;
            }
        }
        return true;
    }
};

TEST(CollectTiles, FullListsEveryTileAndCopiesThePicture) {
    Scene scene(1280, 720, 12);
    ASSERT_EQ(scene.collect(true), 120);
    EXPECT_TRUE(scene.baselineMatchesPicture());
    for (int t = 0; t < 120; ++t)
        ASSERT_EQ(scene.indices[t], t);
    // Tile 11 is column 1, row 1; its row 5 is picture row 69 from column 128.
    EXPECT_EQ(std::memcmp(scene.out.data() + 11 * rawTileBytes + 5 * 512, scene.pixel(128, 69), 512), 0);
    // The bottom row of tiles reaches 48 rows past the picture: those rows are zero.
    const std::uint8_t* last = scene.out.data() + 119 * rawTileBytes;
    // Tile 119 is column 9, row 11, and starts at pixel (1152, 704). The picture ends after row
    // 719, so rows 0 to 15 of the slot hold pixels and row 16 is the first of zeros.
    EXPECT_EQ(std::memcmp(last + 15 * 512, scene.pixel(1152, 719), 512), 0);
    EXPECT_EQ(last[16 * 512], 0);
    EXPECT_EQ(last[rawTileBytes - 1], 0);
}

TEST(CollectTiles, ListsOnlyTheTilesThatDifferAndIgnoresRowPadding) {
    Scene scene(1280, 720, 16);
    ASSERT_EQ(scene.collect(true), 120);
    // The full collection has made the baseline equal to the picture, so nothing is left to
    // report.
    EXPECT_EQ(scene.collect(false), 0);

    // Padding bytes beyond width x 4 are not part of the picture.
    scene.picture[scene.stride * 3 + 1280 * 4] ^= 0xFF;
    EXPECT_EQ(scene.collect(false), 0);

    // Pixel (200, 70) lies in column 1, row 1, which is tile 1 x 10 + 1 = 11. The three changes
    // touch tiles 11, 119 and 0 in that order, but the list must come out ascending. One flipped
    // bit in any of these bytes is enough, the fourth byte of a pixel included.
    scene.pixel(200, 70)[2] ^= 0x40;
    scene.pixel(1279, 719)[0] ^= 0x01;
    scene.pixel(0, 0)[3] ^= 0x80;
    ASSERT_EQ(scene.collect(false), 3);
    EXPECT_EQ(scene.indices[0], 0);
    EXPECT_EQ(scene.indices[1], 11);
    EXPECT_EQ(scene.indices[2], 119);
    // Slots are filled in list order and not by tile number: tile 11 is second in the list and so
    // lies in slot 1. Picture row 70 is its row 6, and the whole tile is copied, not just the
    // changed pixel.
    EXPECT_EQ(std::memcmp(scene.out.data() + 1 * rawTileBytes + 6 * 512, scene.pixel(128, 70), 512), 0);
    EXPECT_TRUE(scene.baselineMatchesPicture());
    // Collecting the differences updates the baseline as well; otherwise the same three tiles
    // would be reported again.
    EXPECT_EQ(scene.collect(false), 0);
}

TEST(CollectTiles, NarrowEdgeTileKeepsOnlyItsPixels) {
    // Of 130 columns, two are left for the second tile, so each slot row has 8 bytes of pixels and
    // 504 of zeros.
    Scene scene(130, 64);
    ASSERT_EQ(scene.collect(true), 2);
    const std::uint8_t* slot = scene.out.data() + rawTileBytes;
    for (std::int64_t r = 0; r < 64; ++r) {
        ASSERT_EQ(std::memcmp(slot + r * 512, scene.pixel(128, r), 8), 0);
        for (std::int64_t i = 8; i < 512; ++i)
            ASSERT_EQ(slot[r * 512 + i], 0) << r << " " << i;
    }
}

// Each refused call changes one argument of a valid call. The last line makes that valid call and
// gets 120 tiles, which shows that the shared arguments were not the cause of the refusals.
TEST(CollectTiles, RefusesArgumentsItCannotServe) {
    Scene scene(1280, 720);
    const auto tiles = static_cast<std::size_t>(tileCount(1280, 720));
    auto collect = [&](const std::uint8_t* source, std::size_t stride, std::uint8_t* baseline,
                       std::size_t baselineCapacity, std::int64_t width, std::int64_t height,
                       std::uint16_t* indices, std::size_t indexCapacity, std::uint8_t* out,
                       std::size_t outCapacity) {
        return qk_collect_tiles(source, stride, baseline, baselineCapacity, width, height, 1, indices,
                                indexCapacity, out, outCapacity);
    };
    std::uint8_t* p = scene.picture.data();
    std::uint8_t* b = scene.baseline.data();
    std::uint16_t* i = scene.indices.data();
    std::uint8_t* o = scene.out.data();
    const std::size_t bc = scene.baseline.size(), oc = scene.out.size();
    EXPECT_EQ(collect(nullptr, 5120, b, bc, 1280, 720, i, tiles, o, oc), -1);
    EXPECT_EQ(collect(p, 5120, nullptr, bc, 1280, 720, i, tiles, o, oc), -1);
    EXPECT_EQ(collect(p, 5120, b, bc, 1280, 720, nullptr, tiles, o, oc), -1);
    EXPECT_EQ(collect(p, 5120, b, bc, 1280, 720, i, tiles, nullptr, oc), -1);
    // A row needs 1280 x 4 = 5120 bytes, so this stride is one short.
    EXPECT_EQ(collect(p, 5119, b, bc, 1280, 720, i, tiles, o, oc), -1);
    // This stride times 720 rows does not fit in a size_t; a wrapped product could pass a size
    // check.
    EXPECT_EQ(collect(p, std::numeric_limits<std::size_t>::max() / 2, b, bc, 1280, 720, i, tiles, o, oc), -1);
    EXPECT_EQ(collect(p, 5120, b, bc - 1, 1280, 720, i, tiles, o, oc), -1);
    EXPECT_EQ(collect(p, 5120, b, bc, 1280, 720, i, tiles - 1, o, oc), -1);
    EXPECT_EQ(collect(p, 5120, b, bc, 1280, 720, i, tiles, o, oc - 1), -1);
    EXPECT_EQ(collect(p, 5120, b, bc, 0, 720, i, tiles, o, oc), -1);
    EXPECT_EQ(collect(p, 5120, b, bc, 1280, 2881, i, tiles, o, oc), -1);
    EXPECT_EQ(collect(p, 5120, b, bc, 1280, 720, i, tiles, o, oc), 120);
}

}  // namespace
}  // namespace morvane::codec::native

/*
 * Checks three steps that lead from compressed tiles to a texture: the exact bytes of a packet,
 * the grouping of its tile indices into runs, and the copy regions planned from an update. The
 * plan tests set no pixel storage, because the planner is given the payload's byte count as a
 * separate argument. Expected values are written out as arithmetic on tile and block sizes, so a
 * change to either shows up here.
 */
#include "codec/texture_packet.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "codec/texture_upload_plan.h"
#include "link/varno_error.h"

namespace morvane::codec {
namespace {

using Bytes = std::vector<std::uint8_t>;
using TileRun = std::tuple<std::uint16_t, std::int64_t, std::int64_t>;

// Each tuple holds a run's first tile index, its length in tiles and its position in the index
// list, not in the picture.
std::vector<TileRun> runsOf(const std::vector<std::uint16_t>& indices, std::int64_t columns) {
    std::vector<TileRun> runs;
    TexturePacket::runs(indices, columns,
                        [&](std::uint16_t first, std::int64_t length, std::int64_t position) {
                            runs.emplace_back(first, length, position);
                        });
    return runs;
}

TEST(TexturePacket, MakesTheLayout) {
    const Bytes region1 = {0xA1, 0xA2}, region2 = {0xB1};
    BlockPayload payload;
    payload.flags = payloadChunked;
    payload.prefix = {0xC0};
    payload.regions = {region1, {}, region2};
    const std::vector<std::uint16_t> indices = {0x0102, 0x0A0B};
    Bytes packet = TexturePacket::make(1280, 720, 0x0102030405060708, true, DesktopTextureFormat::bc1,
                                       indices, 8192, payload);
    // Numbers are big-endian: 0x0500 is 1280 and 0x02D0 is 720. The 4 at offset 32 equals the
    // payload bytes, 1 of prefix plus 2 + 0 + 1 of regions. The indices start at offset 40 and the
    // payload at 44.
    const Bytes expected = {'Q', 'K', 'B', 'C', 1, 1, 4, 1, 0,    0,    0x05, 0x00, 0,    0,    0x02, 0xD0,
                            1,   2,   3,   4,   5, 6, 7, 8, 0,    0,    0,    2,    0,    0,    0x20, 0x00,
                            0,   0,   0,   4,   0, 0, 0, 0, 0x01, 0x02, 0x0A, 0x0B, 0xC0, 0xA1, 0xA2, 0xB1};
    EXPECT_EQ(packet, expected);
    EXPECT_EQ(TexturePacket::word(packet, 8), 1280u);
    EXPECT_EQ(TexturePacket::word(packet, 44), 0xC0A1A2B1u);
    // The packet has 48 bytes, so 44 is the last offset with four bytes left to read.
    EXPECT_THROW(TexturePacket::word(packet, 45), std::out_of_range);
}

TEST(TexturePacket, GroupsRunsWithinTileRows) {
    // With 4 columns, tile 3 ends the first row, so 4 starts a new run although the indices are
    // consecutive.
    EXPECT_EQ(runsOf({2, 3, 4, 5, 9}, 4), (std::vector<TileRun>{{2, 2, 0}, {4, 2, 2}, {9, 1, 4}}));
    EXPECT_EQ(runsOf({3, 4, 5, 9}, 8), (std::vector<TileRun>{{3, 3, 0}, {9, 1, 3}}));
    EXPECT_EQ(runsOf({3, 4, 5, 9}, 4), (std::vector<TileRun>{{3, 1, 0}, {4, 2, 1}, {9, 1, 3}}));
    EXPECT_EQ(runsOf({0, 1, 2}, 1), (std::vector<TileRun>{{0, 1, 0}, {1, 1, 1}, {2, 1, 2}}));
    EXPECT_TRUE(runsOf({}, 4).empty());
    EXPECT_THROW(runsOf({1}, 0), std::invalid_argument);
}

TileUpdate textureUpdate(std::int64_t width, std::int64_t height, std::vector<std::uint16_t> indices,
                         std::optional<DesktopTextureFormat> format) {
    TileUpdate update;
    update.id = 1;
    update.width = width;
    update.height = height;
    update.indices = std::move(indices);
    update.textureFormat = format;
    return update;
}

TEST(TextureUploadPlan, CopiesAWholeAlignedFrameAtOnce) {
    std::vector<std::uint16_t> all(1800);
    for (std::uint16_t t = 0; t < 1800; ++t)
        all[t] = t;
    for (auto [format, row] :
         {std::pair{DesktopTextureFormat::bc7, 20'480u}, {DesktopTextureFormat::bc1, 10'240u}}) {
        const std::size_t bytes = 1800 * static_cast<std::size_t>(tileBytes(format));
        auto copies = TextureUploadPlan::copies(textureUpdate(5120, 2880, all, format), bytes);
        ASSERT_EQ(copies.size(), 1u);
        // 5120 x 2880 is 40 x 45 tiles. A bc7 row of blocks takes 40 x 32 x 16 = 20,480 bytes, and
        // half that in bc1.
        EXPECT_EQ(copies[0], (TextureCopy{0, row, bytes, 0, 0, 5120, 2880}));
    }
}

TEST(TextureUploadPlan, CopiesRunByRunClippedToThePicture) {
    // 1000 x 600: 8 x 10 tiles, the last column 104 pixels wide, the last row 24 pixels high.
    std::vector<std::uint16_t> all(80);
    for (std::uint16_t t = 0; t < 80; ++t)
        all[t] = t;
    auto copies =
        TextureUploadPlan::copies(textureUpdate(1000, 600, all, DesktopTextureFormat::bc7), 80 * 8192);
    ASSERT_EQ(copies.size(), 10u);
    EXPECT_EQ(copies[0], (TextureCopy{0, 8 * 32 * 16, 8 * 8192, 0, 0, 1000, 64}));
    // Tile 72 starts row 9, at y = 576, which leaves 24 of 600 pixel rows. Only the region is
    // clipped: the source still spans eight full tiles.
    EXPECT_EQ(copies[9], (TextureCopy{72 * 8192, 8 * 32 * 16, 8 * 8192, 0, 576, 1000, 24}));

    auto partial = TextureUploadPlan::copies(
        textureUpdate(1024, 640, {3, 4, 5, 9}, DesktopTextureFormat::bc1), 4 * 4096);
    ASSERT_EQ(partial.size(), 2u);
    EXPECT_EQ(partial[0], (TextureCopy{0, 3 * 32 * 8, 3 * 4096, 384, 0, 384, 64}));
    // Tile 9 of 8 columns is column 1, row 1, hence 128, 64. Its data follows the three tiles of
    // the first run.
    EXPECT_EQ(partial[1], (TextureCopy{3 * 4096, 32 * 8, 4096, 128, 64, 128, 64}));
    auto narrow =
        TextureUploadPlan::copies(textureUpdate(512, 640, {3, 4, 5, 9}, DesktopTextureFormat::bc1), 16384);
    EXPECT_EQ(narrow.size(), 3u);

    EXPECT_TRUE(
        TextureUploadPlan::copies(textureUpdate(1024, 640, {}, DesktopTextureFormat::bc1), 0).empty());
}

TEST(TextureUploadPlan, RefusesUpdatesItCannotCopy) {
    // True only for this exact message; another exception type escapes and fails the test.
    auto refused = [](const TileUpdate& update, std::size_t length) {
        try {
            TextureUploadPlan::copies(update, length);
        } catch (const link::VarnoError& error) {
            return error.message() == "Invalid BC texture upload.";
        }
        return false;
    };
    EXPECT_TRUE(refused(textureUpdate(1024, 640, {1, 2}, std::nullopt), 1 << 20));
    // One byte short of two bc7 tiles is refused, while the exact length below passes.
    EXPECT_TRUE(refused(textureUpdate(1024, 640, {1, 2}, DesktopTextureFormat::bc7), 2 * 8192 - 1));
    EXPECT_FALSE(refused(textureUpdate(1024, 640, {1, 2}, DesktopTextureFormat::bc7), 2 * 8192));
}

}  // namespace
}  // namespace morvane::codec

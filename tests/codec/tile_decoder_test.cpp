#include <gtest/gtest.h>

#include <cstring>

#include "codec/tile_decoder.h"
#include "raw_tile_fixtures.h"

namespace morvane::codec {
namespace {

using testing::errorText;
using testing::everyTile;
using testing::randomBytes;
using testing::rawTilePacket;

constexpr std::size_t tile = 32768;

std::vector<std::uint8_t> fullPacket(std::uint32_t width, std::uint32_t height, std::uint64_t id) {
    auto tiles = everyTile(width, height);
    return rawTilePacket(width, height, id, true, tiles, std::vector<std::uint8_t>(tiles.size() * tile, 1));
}

std::vector<std::uint8_t> partialPacket(std::uint32_t width, std::uint32_t height, std::uint64_t id) {
    return rawTilePacket(width, height, id, false, {0}, std::vector<std::uint8_t>(tile, 2));
}

TEST(TileDecoder, EnforcesTheSequenceAndTheBaseline) {
    TileDecoder decoder;
    EXPECT_EQ(errorText([&] { decoder.decode(partialPacket(1280, 720, 1)); }),
              "Tile update has no matching display baseline.");
    EXPECT_EQ(errorText([&] { decoder.decode(fullPacket(1280, 720, 2)); }), "Tile sequence is out of order.");
    EXPECT_EQ(errorText([&] { decoder.decode(std::vector<std::uint8_t>(31)); }), "Invalid tile packet.");

    auto first = decoder.decode(fullPacket(1280, 720, 1));
    EXPECT_EQ(first.id, 1u);
    EXPECT_TRUE(first.full);
    EXPECT_EQ(first.indices.size(), 120u);
    EXPECT_FALSE(first.blockMetadata.has_value());
    EXPECT_FALSE(first.textureFormat.has_value());

    EXPECT_FALSE(decoder.decode(partialPacket(1280, 720, 2)).full);
    EXPECT_EQ(errorText([&] { decoder.decode(partialPacket(1920, 1080, 3)); }),
              "Tile update has no matching display baseline.");
    EXPECT_EQ(errorText([&] { decoder.decode(partialPacket(1280, 720, 2)); }),
              "Tile sequence is out of order.");
    EXPECT_EQ(errorText([&] { decoder.decode(partialPacket(1280, 720, 4)); }),
              "Tile sequence is out of order.");
    // The refusals left id 2 and 1280 x 720 as the last accepted update.
    EXPECT_EQ(decoder.decode(partialPacket(1280, 720, 3)).id, 3u);
    // A size change is accepted as a full update, and then partial updates of the new size.
    EXPECT_EQ(decoder.decode(fullPacket(1920, 1080, 4)).width, 1920);
    EXPECT_EQ(decoder.decode(partialPacket(1920, 1080, 5)).height, 1080);
}

TEST(TileDecoder, UnpacksStoredAndCompressedTilesIntoTheStorage) {
    TileDecoder decoder;
    auto stored = randomBytes(120 * tile, 1);
    auto update = decoder.decode(rawTilePacket(1280, 720, 1, true, everyTile(1280, 720), stored));
    EXPECT_EQ(std::memcmp(update.storage->pointer(), stored.data(), stored.size()), 0);

    // Compressible tiles with a pattern, so the stream is smaller than the tiles.
    std::vector<std::uint8_t> pattern(3 * tile);
    for (std::size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = static_cast<std::uint8_t>(i / 100);
    auto packet = rawTilePacket(1280, 720, 2, false, {4, 50, 119}, pattern, true);
    ASSERT_LT(packet.size(), pattern.size());
    update = decoder.decode(packet);
    EXPECT_EQ(update.indices, (std::vector<std::uint16_t>{4, 50, 119}));
    EXPECT_EQ(std::memcmp(update.storage->pointer(), pattern.data(), pattern.size()), 0);

    // A stored update large enough to be copied in pieces side by side, the last piece short.
    auto large = randomBytes(460 * tile, 2);
    update = decoder.decode(rawTilePacket(2560, 1440, 3, true, everyTile(2560, 1440), large));
    EXPECT_EQ(std::memcmp(update.storage->pointer(), large.data(), large.size()), 0);
}

TEST(TileDecoder, CompressedPayloadMustExpandToExactlyTheTiles) {
    TileDecoder decoder;
    decoder.decode(fullPacket(1280, 720, 1));

    // Two tiles, expanded serially, and forty, expanded on the parallel loop.
    for (std::uint16_t count : {2, 40}) {
        std::vector<std::uint16_t> tiles(count);
        for (std::uint16_t t = 0; t < count; ++t)
            tiles[t] = t;
        // A stream of half a tile less, announced as `count` tiles.
        auto shortStream = rawTilePacket(1280, 720, 2, false, tiles,
                                         std::vector<std::uint8_t>(count * tile - tile / 2), true);
        EXPECT_EQ(errorText([&] { decoder.decode(shortStream); }), "Tile decompression failed.") << count;
        // A stream that would expand past the tiles.
        tiles.pop_back();
        auto longStream =
            rawTilePacket(1280, 720, 2, false, tiles, std::vector<std::uint8_t>(count * tile), true);
        EXPECT_EQ(errorText([&] { decoder.decode(longStream); }), "Tile decompression failed.") << count;
    }
    // The failures did not use up id 2.
    EXPECT_EQ(decoder.decode(partialPacket(1280, 720, 2)).id, 2u);

    // A payload of count x 32,768 - 1 bytes is fine for a stream: what follows its end marker is not read.
    auto padded = rawTilePacket(1280, 720, 3, false, {7}, std::vector<std::uint8_t>(tile, 9), true);
    const std::size_t streamBytes = padded.size() - 34;
    padded.resize(34 + tile - 1, 0xAB);
    link::writeBigEndian32(padded.data() + 28, tile - 1);
    ASSERT_LT(streamBytes, tile - 1);
    auto update = decoder.decode(padded);
    EXPECT_EQ(update.storage->pointer()[tile - 1], 9);
}

TEST(TileDecoder, AlternatesTwoUploadSlots) {
    TileDecoder decoder;
    auto one = decoder.decode(fullPacket(1280, 720, 1));
    auto two = decoder.decode(fullPacket(1280, 720, 2));
    auto three = decoder.decode(fullPacket(1280, 720, 3));
    EXPECT_EQ(three.storage, one.storage);
    EXPECT_NE(two.storage, one.storage);
    // A smaller update reuses the slot; a larger one replaces it and leaves the old one to its holders.
    auto four = decoder.decode(partialPacket(1280, 720, 4));
    EXPECT_EQ(four.storage, two.storage);
    auto five = decoder.decode(fullPacket(5120, 2880, 5));
    EXPECT_NE(five.storage, three.storage);
    EXPECT_GE(five.storage->capacity(), static_cast<std::int64_t>(1800 * tile));
    EXPECT_GE(three.storage->capacity(), static_cast<std::int64_t>(120 * tile));
}

}  // namespace
}  // namespace morvane::codec

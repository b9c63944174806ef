/*
 * Checks how DesktopDecoder runs a session whose updates belong to one of three packet families,
 * told apart by a four-byte magic. The first update that decodes fixes the family; refused ones
 * leave it open, and afterwards another magic is refused. The helpers build small full updates for
 * each family and take the id as a parameter, since ids have to start at 1 and rise by one.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "codec/desktop_decoder.h"
#include "raw_tile_fixtures.h"

namespace morvane::codec {
namespace {

using testing::errorText;
using testing::everyTile;
using testing::rawTilePacket;

// 256 x 64 holds two tiles of 128 x 64, each 128 * 64 * 4 = 32768 bytes.
std::vector<std::uint8_t> fullTiles(std::uint64_t id) {
    return rawTilePacket(256, 64, id, true, everyTile(256, 64), std::vector<std::uint8_t>(2 * 32768, 3));
}

// A whole-frame packet: not a desktop update, whatever follows its magic.
std::vector<std::uint8_t> wholeFrame() {
    std::vector<std::uint8_t> packet(64, 0);
    std::memcpy(packet.data(), "QK5K", 4);
    return packet;
}

void put32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    link::writeBigEndian32(bytes.data() + at, value);
}

// A full palette-block update of one 128 x 64 tile whose blocks are all one colour.
std::vector<std::uint8_t> fullPalette(std::uint64_t id) {
    // A tile is 32 x 16 blocks of 4 x 4 pixels: 512 offset words, then a 2-word record for each
    // block.
    const std::uint32_t words = 512 + 2 * 512;
    std::vector<std::uint8_t> packet(40 + 12 + words * 4, 0);
    // The literal contains zero bytes, so its length is given as 8.
    std::memcpy(packet.data(), "QKG3\0\3\0\1", 8);
    put32(packet, 8, 128);
    put32(packet, 12, 64);
    link::writeBigEndian64(packet.data() + 16, id);
    put32(packet, 24, 1);
    // Raw and stored size are equal, as this payload is not compressed.
    put32(packet, 28, words * 4);
    put32(packet, 32, words * 4);
    put32(packet, 48, words);  // tile 0, word offset 0, word count
    std::vector<std::uint32_t> tile(words, 0);
    for (std::uint32_t b = 0; b < 512; ++b) {
        // Offsets count words from the start of the tile, so block 30 points at 572. The first
        // word of a record stays 0 and the second is the colour.
        tile[b] = 512 + 2 * b;
        tile[512 + 2 * b + 1] = 0xFF336699;
    }
    std::memcpy(packet.data() + 52, tile.data(), words * 4);
    return packet;
}

// A full BC texture update of one 128 x 64 tile.
std::vector<std::uint8_t> fullTexture(std::uint64_t id, DesktopTextureFormat format) {
    const auto bytes = static_cast<std::uint32_t>(tileBytes(format));
    // The filler becomes the tile data. It also covers the header, so each header field has to be
    // written below, zeros included.
    std::vector<std::uint8_t> packet(40 + 2 + bytes, 0x5A);
    std::memcpy(packet.data(), "QKBC", 4);
    packet[4] = 1;
    packet[5] = rawValue(format);
    packet[6] = 0;
    packet[7] = 1;
    put32(packet, 8, 128);
    put32(packet, 12, 64);
    link::writeBigEndian64(packet.data() + 16, id);
    put32(packet, 24, 1);
    put32(packet, 28, bytes);
    put32(packet, 32, bytes);
    put32(packet, 36, 0);
    link::writeBigEndian16(packet.data() + 40, 0);
    return packet;
}

TEST(DesktopDecoder, RefusesUnknownMagicsUntilTheFirstUpdateAndAnyOtherAfterIt) {
    DesktopDecoder decoder;
    EXPECT_EQ(errorText([&] { decoder.decode(wholeFrame()); }), "Unknown desktop frame format.");
    EXPECT_EQ(errorText([&] {
                  decoder.decode(std::vector<std::uint8_t>{'Q', 'K', 'T'});
              }),
              "Unknown desktop frame format.");
    // Input shorter than a magic, even empty, is answered like an unknown magic.
    EXPECT_EQ(errorText([&] { decoder.decode(std::vector<std::uint8_t>{}); }),
              "Unknown desktop frame format.");
    EXPECT_FALSE(decoder.format().has_value());

    // A refused raw tile packet does not fix the family.
    EXPECT_EQ(errorText([&] { decoder.decode(fullTiles(2)); }), "Tile sequence is out of order.");
    EXPECT_FALSE(decoder.format().has_value());

    EXPECT_EQ(decoder.decode(fullTiles(1)).id, 1u);
    EXPECT_EQ(decoder.format(), "QKT2");
    EXPECT_EQ(errorText([&] {
                  decoder.decode(std::vector<std::uint8_t>{'Q', 'K', 'T'});
              }),
              "Frame format changed during a session.");
    EXPECT_EQ(errorText([&] { decoder.decode(wholeFrame()); }), "Frame format changed during a session.");
    // Only the magic is swapped. The message shows that the family is compared before the content
    // is judged.
    auto palette = fullTiles(2);
    std::memcpy(palette.data(), "QKG3", 4);
    EXPECT_EQ(errorText([&] { decoder.decode(palette); }), "Frame format changed during a session.");
    // Id 3 would leave a gap. Id 2 then passes, so none of the refusals moved the sequence.
    EXPECT_EQ(errorText([&] { decoder.decode(fullTiles(3)); }), "Tile sequence is out of order.");
    EXPECT_EQ(decoder.decode(fullTiles(2)).id, 2u);
}

TEST(DesktopDecoder, RawTileUpdatesAlternateTwoStorages) {
    DesktopDecoder decoder;
    auto one = decoder.decode(fullTiles(1));
    auto two = decoder.decode(fullTiles(2));
    auto three = decoder.decode(fullTiles(3));
    // The first update is still held, yet its storage is handed out again.
    EXPECT_EQ(one.storage, three.storage);
    EXPECT_NE(one.storage, two.storage);
}

TEST(DesktopDecoder, AFailedFirstUpdateLeavesTheFamilyOpen) {
    DesktopDecoder decoder;
    EXPECT_EQ(errorText([&] { decoder.decode(fullTiles(2)); }), "Tile sequence is out of order.");
    auto update = decoder.decode(fullPalette(1));
    EXPECT_EQ(decoder.format(), "QKG3");
    ASSERT_TRUE(update.blockMetadata.has_value());
    EXPECT_EQ(*update.blockMetadata, (std::vector<std::uint32_t>{0, 0, 1536}));
    EXPECT_FALSE(update.textureFormat.has_value());
    EXPECT_EQ(errorText([&] { decoder.decode(fullTiles(1)); }), "Frame format changed during a session.");
    // The refused raw tiles left the palette sequence at 1.
    EXPECT_EQ(decoder.decode(fullPalette(2)).id, 2u);
}

TEST(DesktopDecoder, TextureSessionsCarryTheirFormat) {
    DesktopDecoder decoder;
    auto update = decoder.decode(fullTexture(1, DesktopTextureFormat::bc7));
    EXPECT_EQ(update.textureFormat, DesktopTextureFormat::bc7);
    EXPECT_FALSE(update.blockMetadata.has_value());
    // The magic alone fixes the family; the texture format belongs to each update and may change
    // within a session.
    EXPECT_EQ(decoder.decode(fullTexture(2, DesktopTextureFormat::bc1)).textureFormat,
              DesktopTextureFormat::bc1);
    // Id 3 is next in order, so only the family can cause these refusals.
    EXPECT_EQ(errorText([&] { decoder.decode(fullPalette(3)); }), "Frame format changed during a session.");
    EXPECT_EQ(errorText([&] { decoder.decode(fullTiles(3)); }), "Frame format changed during a session.");
}

}  // namespace
}  // namespace morvane::codec

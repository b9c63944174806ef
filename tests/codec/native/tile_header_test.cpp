/*
 * Checks the reading and writing of the 32-byte header that precedes a packet's tile numbers and
 * payload. Packets are assembled by hand, so a mistake shared by reader and writer would not
 * cancel out. The reader is given whole packets and judges the tile list and total length too,
 * while the writer fills in the header alone. Both must leave their output untouched when they
 * refuse.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "codec/native/tile_header.h"

namespace morvane::codec::native {
namespace {

// Stores the highest byte first: i = 0 shifts by 24, i = 3 by 0. The caller must have sized the
// vector to hold all four bytes.
void put32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// A packet written byte by byte, independent of qk_write_tile_header.
std::vector<std::uint8_t> packet(std::uint32_t width, std::uint32_t height, std::uint64_t id,
                                 std::uint8_t kind, std::vector<std::uint16_t> tiles,
                                 std::uint32_t payloadSize) {
    // Nothing is checked here, so rule-breaking packets can be built. The total length always
    // agrees with the count and payloadSize, which keeps a length error from hiding the rule a
    // case is aimed at.
    std::vector<std::uint8_t> bytes(32 + 2 * tiles.size() + payloadSize);
    std::memcpy(bytes.data(), "QKT2", 4);
    bytes[5] = 2;
    bytes[7] = kind;
    put32(bytes, 8, width);
    put32(bytes, 12, height);
    put32(bytes, 16, static_cast<std::uint32_t>(id >> 32));
    put32(bytes, 20, static_cast<std::uint32_t>(id));
    put32(bytes, 24, static_cast<std::uint32_t>(tiles.size()));
    put32(bytes, 28, payloadSize);
    for (std::size_t k = 0; k < tiles.size(); ++k) {
        bytes[32 + 2 * k] = static_cast<std::uint8_t>(tiles[k] >> 8);
        bytes[33 + 2 * k] = static_cast<std::uint8_t>(tiles[k]);
    }
    return bytes;
}

std::vector<std::uint16_t> allTiles(int count) {
    std::vector<std::uint16_t> tiles(count);
    for (int t = 0; t < count; ++t)
        tiles[t] = static_cast<std::uint16_t>(t);
    return tiles;
}

TEST(TileHeader, ReadsAWellFormedPacket) {
    // 1280 x 720 is 10 x 12 = 120 tiles, so 119 is the highest tile number allowed. Kind 2 marks a
    // compressed payload, which is why 100 bytes suffice for three tiles.
    auto bytes = packet(1280, 720, 0x0102030405060708, 2, {3, 11, 119}, 100);
    QKTileHeader header{};
    ASSERT_EQ(qk_read_tile_header(bytes.data(), bytes.size(), &header), 1);
    EXPECT_EQ(header.width, 1280u);
    EXPECT_EQ(header.height, 720u);
    EXPECT_EQ(header.id, 0x0102030405060708u);
    EXPECT_EQ(header.count, 3u);
    EXPECT_EQ(header.payload_size, 100u);
    EXPECT_EQ(header.kind, 2);

    // The full update of the largest picture, uncompressed.
    auto largest = packet(5120, 2880, 1, 1, allTiles(1800), 1800 * 32768);
    // 5120 x 2880 gives 40 x 45 = 1800 tiles, each 128 x 64 x 4 = 32768 bytes when raw.
    EXPECT_EQ(qk_read_tile_header(largest.data(), largest.size(), &header), 1);
}

TEST(TileHeader, RefusesEveryBrokenRuleAndLeavesTheRecordAlone) {
    using Edit = std::function<std::vector<std::uint8_t>()>;
    const std::uint32_t tile = 32768;
    struct Case {
        std::string name;
        Edit make;
    };
    const std::vector<Case> cases = {
        {"one byte long",
         [&] {
             auto b = packet(1280, 720, 1, 0, {0}, tile);
             b.push_back(0);
             return b;
         }},
        {"one byte short",
         [&] {
             auto b = packet(1280, 720, 1, 0, {0}, tile);
             b.pop_back();
             return b;
         }},
        {"full with one tile missing", [&] { return packet(1280, 720, 1, 1, allTiles(119), 119 * tile); }},
        {"raw payload one short",
         [&] {
             // An uncompressed payload must be exactly 32768 bytes for each listed tile; the
             // packet's own length is consistent here.
             return packet(1280, 720, 1, 0, {0, 1}, 2 * tile - 1);
         }},
        {"compressed payload too long", [&] { return packet(1280, 720, 1, 2, {0}, tile + 1); }},
        {"empty payload", [&] { return packet(1280, 720, 1, 2, {0}, 0); }},
        {"repeated tile",
         [&] {
             // Tile numbers must rise strictly, so an equal neighbour is refused just as a smaller
             // one is.
             return packet(1280, 720, 1, 0, {3, 3}, 2 * tile);
         }},
        {"descending tiles",
         [&] {
             return packet(1280, 720, 1, 0, {4, 2}, 2 * tile);
         }},
        {"tile number equal to the tile count", [&] { return packet(1280, 720, 1, 0, {120}, tile); }},
        {"no tiles", [&] { return packet(1280, 720, 1, 2, {}, 10); }},
        {"more tiles than the picture",
         [&] {
             // A 128 x 64 picture is a single tile, so a list of two cannot fit it.
             return packet(128, 64, 1, 0, {0, 1}, 2 * tile);
         }},
        {"id 0", [&] { return packet(1280, 720, 0, 0, {0}, tile); }},
        {"kind 4", [&] { return packet(1280, 720, 1, 4, {0}, tile); }},
        {"width 0", [&] { return packet(0, 720, 1, 0, {0}, tile); }},
        {"width 5121", [&] { return packet(5121, 720, 1, 0, {0}, tile); }},
        {"height 2881", [&] { return packet(1280, 2881, 1, 0, {0}, tile); }},
        {"magic",
         [&] {
             auto b = packet(1280, 720, 1, 0, {0}, tile);
             b[3] = '3';
             return b;
         }},
        {"byte 4",
         [&] {
             auto b = packet(1280, 720, 1, 0, {0}, tile);
             b[4] = 1;
             return b;
         }},
        {"byte 5 is 3",
         [&] {
             auto b = packet(1280, 720, 1, 0, {0}, tile);
             b[5] = 3;
             return b;
         }},
        {"byte 6 not 0",
         [&] {
             auto b = packet(1280, 720, 1, 0, {0}, tile);
             b[6] = 1;
             return b;
         }},
        {"shorter than a header", [&] { return std::vector<std::uint8_t>{'Q', 'K', 'T', '2', 0, 2}; }},
    };
    for (const Case& c : cases) {
        auto bytes = c.make();
        // The 7s are a marker: a reader that stored fields before finishing its checks would
        // overwrite them.
        QKTileHeader header{7, 7, 7, 7, 7, 7};
        EXPECT_EQ(qk_read_tile_header(bytes.data(), bytes.size(), &header), 0) << c.name;
        EXPECT_EQ(header.width, 7u) << c.name;
        EXPECT_EQ(header.id, 7u) << c.name;
    }
    auto good = packet(1280, 720, 1, 0, {0}, tile);
    QKTileHeader header{};
    EXPECT_EQ(qk_read_tile_header(nullptr, good.size(), &header), 0);
    EXPECT_EQ(qk_read_tile_header(good.data(), good.size(), nullptr), 0);
}

TEST(TileHeader, AcceptsACompressedPayloadShorterThanTheTiles) {
    // 65535 bytes is one below the raw size of two tiles. A raw packet of this length is refused
    // above, but the compressed bit in the kind lifts the exact-size rule.
    auto bytes = packet(1280, 720, 1, 2, {0, 1}, 2 * 32768 - 1);
    QKTileHeader header{};
    EXPECT_EQ(qk_read_tile_header(bytes.data(), bytes.size(), &header), 1);
}

TEST(TileHeader, WritesWhatItReads) {
    // The id has different upper and lower halves, so swapping them or losing one would show in
    // the comparison.
    const QKTileHeader record{1920, 1080, 2, 5000, 0xFFFF'FFFF'0000'0001, 2};
    std::vector<std::uint8_t> bytes(32 + 4 + 5000, 0xEE);
    ASSERT_EQ(qk_write_tile_header(bytes.data(), bytes.size(), &record), 1);
    // Only the header is written: the tile numbers keep what they had.
    EXPECT_EQ(bytes[32], 0xEE);
    // The tile numbers must be filled in before reading: the leftover 0xEEEE is 61166, far beyond
    // the 255 tiles of this picture, and it would also occur twice.
    bytes[32] = 0;
    bytes[33] = 5;
    bytes[34] = 0;
    bytes[35] = 6;
    QKTileHeader back{};
    ASSERT_EQ(qk_read_tile_header(bytes.data(), bytes.size(), &back), 1);
    EXPECT_EQ(back.width, record.width);
    EXPECT_EQ(back.height, record.height);
    EXPECT_EQ(back.count, record.count);
    EXPECT_EQ(back.payload_size, record.payload_size);
    EXPECT_EQ(back.id, record.id);
    EXPECT_EQ(back.kind, record.kind);
    // The explicit length of 8 is needed because the expected bytes contain zeros, where a string
    // comparison would stop.
    EXPECT_EQ(std::memcmp(bytes.data(), "QKT2\0\2\0\2", 8), 0);
}

TEST(TileHeader, WriterRefusesWithoutWriting) {
    const QKTileHeader good{1280, 720, 1, 32768, 1, 0};
    std::vector<std::uint8_t> bytes(32, 0xEE);
    EXPECT_EQ(qk_write_tile_header(bytes.data(), 31, &good), 0);
    EXPECT_EQ(qk_write_tile_header(nullptr, 32, &good), 0);
    EXPECT_EQ(qk_write_tile_header(bytes.data(), 32, nullptr), 0);
    // In turn: id 0, a raw payload one byte short, a full update listing 1 of 120 tiles, and a
    // kind whose low byte 0x02 would be legal by itself, so a check of that byte alone would miss
    // it.
    for (QKTileHeader bad :
         {QKTileHeader{1280, 720, 1, 32768, 0, 0}, QKTileHeader{1280, 720, 1, 32767, 1, 0},
          QKTileHeader{1280, 720, 1, 32768, 1, 1}, QKTileHeader{1280, 720, 1, 100, 1, 0x102}}) {
        EXPECT_EQ(valid_header(&bad), 0);
        EXPECT_EQ(qk_write_tile_header(bytes.data(), bytes.size(), &bad), 0);
    }
    // One comparison at the end covers every refused call above, including the one with 31 bytes.
    EXPECT_EQ(std::vector<std::uint8_t>(32, 0xEE), bytes);
}

}  // namespace
}  // namespace morvane::codec::native

#pragma once

#include <cstddef>
#include <cstdint>

namespace morvane::codec::native {

// The 32-byte header of a raw tile packet:
//   0 "QKT2", 4 version 0 2, 6 reserved 0, 7 kind, 8 width, 12 height, 16 id (64 bits),
//   24 count, 28 payload size; then `count` 16-bit tile numbers and the payload.
// All integers are big-endian. Kind bit 0 marks a full update, bit 1 an LZ4 payload.
inline constexpr std::size_t tileHeaderBytes = 32;
inline constexpr std::uint16_t tileKindFull = 1;
inline constexpr std::uint16_t tileKindCompressed = 2;

struct QKTileHeader {
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t count;
    std::uint32_t payload_size;
    std::uint64_t id;
    // Only the low byte travels.
    std::uint16_t kind;
};

// 1 when the record obeys the header rule: a picture of 1...5120 x 1...2880, id not 0, kind at
// most 3, 1 to tile-count tiles (all of them for a full update), a payload of 1 to count x 32,768
// bytes and exactly that much when it is not compressed; 0 otherwise.
int valid_header(const QKTileHeader* record);

// Writes the 32 header bytes (not the tile numbers or the payload). 1 on success; 0, writing
// nothing, for a missing pointer, a capacity below 32 or a record that breaks the header rule.
int qk_write_tile_header(std::uint8_t* out, std::size_t capacity, const QKTileHeader* record);

// Reads and checks a whole packet: magic, version and reserved bytes, the header rule, a length of
// exactly 32 + 2 x count + payload size, and tile numbers strictly increasing below the tile count.
// 1 on success, with the record filled; 0 otherwise, with the record untouched.
int qk_read_tile_header(const std::uint8_t* packet, std::size_t length, QKTileHeader* record);

}  // namespace morvane::codec::native

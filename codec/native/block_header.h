#pragma once

#include <cstddef>
#include <cstdint>

namespace morvane::codec::native {

// The 40-byte header of a palette block packet, all integers big-endian:
//   0 "QKG3", 4 version 0 3, 6 reserved 0, 7 kind, 8 width, 12 height, 16 id (64 bits),
//   24 count, 28 payload size, 32 raw size, 36 reserved 0;
// then the tile table (tile number, word offset, word count; 4 bytes each per listed tile) and the
// payload. Kind bit 0 marks a full update; the rest (0, 2 or 4) is the payload form.
inline constexpr std::size_t blockHeaderBytes = 40;
inline constexpr std::size_t blockTableEntryBytes = 12;
inline constexpr std::uint16_t blockKindFull = 1;
// A tile's word block: 512 offsets, then 512 records of 2 to 17 words.
inline constexpr std::uint32_t minimumTileWords = 1536;
inline constexpr std::uint32_t maximumTileWords = 9216;

struct QKBlockHeader {
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t count;
    std::uint32_t raw_size;
    std::uint32_t payload_size;
    std::uint64_t id;
    // Only the low byte travels.
    std::uint16_t kind;
};

// Writes the 40 header bytes (not the table or the payload). 1 on success; 0, writing nothing,
// for a missing pointer, a capacity below 40 or a record that breaks the header rule.
int qk_write_block_header(std::uint8_t* out, std::size_t capacity, const QKBlockHeader* record);

// Reads and checks a whole packet: magic, version and reserved bytes, the header rule, a length of
// exactly 40 + 12 x count + payload size, and the tile table (tile numbers strictly increasing
// below the tile count, offsets from 0 without gaps, word counts of 1536 to 9216 adding up to raw
// size / 4). 1 on success, with the record filled; 0 otherwise, with the record untouched.
int qk_read_block_header(const std::uint8_t* packet, std::size_t length, QKBlockHeader* record);

}  // namespace morvane::codec::native

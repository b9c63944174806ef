#pragma once

#include <cstddef>
#include <cstdint>

namespace morvane::codec::native {

// The chunk table of a chunked block payload (payload flags 4), all integers big-endian:
//   0 chunk count N (2 to 64, exactly ceil(raw size / 1 MiB)),
//   then per chunk: raw size, stored size, chunk flags (4 bytes each),
//   then the stored chunks back to back; the payload ends right after the last one.
// Chunk flags: bit 0 LZ4, bit 1 byte planes, bit 2 the XOR variant of the byte planes; only
// 0, 1, 3 and 7 occur. A chunk with flags other than 0 is strictly smaller than its raw size.
inline constexpr std::size_t blockChunkBytes = 1024 * 1024;
inline constexpr std::size_t maximumBlockChunks = 64;
inline constexpr std::size_t blockChunkEntryBytes = 12;
inline constexpr std::uint32_t chunkFlagLZ4 = 1;
inline constexpr std::uint32_t chunkFlagPlanes = 2;
inline constexpr std::uint32_t chunkFlagXor = 4;

// One parsed table entry; offsets are bytes into the raw data and into the payload.
struct QKBlockChunk {
    std::uint32_t raw_offset;
    std::uint32_t raw_size;
    std::uint32_t stored_offset;
    std::uint32_t stored_size;
    std::uint32_t flags;
};

// Checks the whole chunk table against a payload of `length` bytes that expands to `raw_size`
// bytes (1 to 66,355,200) and fills one record per chunk. Returns N, or 0, writing no record,
// when anything about the table or the chunks' extents is wrong.
int qk_read_block_chunks(const std::uint8_t* table, std::size_t length, std::size_t raw_size,
                         QKBlockChunk* records, std::size_t capacity);

// The byte-plane form of n bytes (1 to 1 MiB): with q = n / 4, plane p holds byte p of every
// 4-byte group in group order; with `use_xor`, planes 1 and 2 hold those bytes XOR byte 0 of the
// group; the last n mod 4 bytes follow unchanged. Returns 0 for `use_xor` above 1, a capacity below
// n, n outside 1...1 MiB, a missing pointer or ranges that overlap; 1 otherwise.
int qk_shuffle_block_bytes(const std::uint8_t* source, std::size_t n, std::uint8_t* destination,
                           std::size_t capacity, int use_xor);
// The inverse of qk_shuffle_block_bytes, with the same refusals.
int qk_unshuffle_block_bytes(const std::uint8_t* source, std::size_t n, std::uint8_t* destination,
                             std::size_t capacity, int use_xor);

}  // namespace morvane::codec::native

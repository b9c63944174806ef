#pragma once

#include <cstddef>
#include <cstdint>

namespace morvane::codec::native {

// One pass of the raw tile encoder over a BGRA picture: finds the 128 x 64 tiles that differ from
// the baseline (every tile when `full` is set), stores their numbers in tile order in `indices`,
// copies each into its 32,768-byte slot of `out` (rows of 512 bytes; the parts of an edge tile
// outside the picture are zero) and brings the baseline up to date for those tiles, so afterwards
// it equals the picture. The baseline holds rows of exactly width x 4 bytes.
//
// Returns the number of collected tiles, or -1 for a missing pointer, a picture outside
// 1...5120 x 1...2880, a stride below width x 4 or one whose product with the height overflows,
// a baseline below width x height x 4 bytes, an index capacity below the tile count or an output
// below tile count x 32,768 bytes.
std::int64_t qk_collect_tiles(const std::uint8_t* source, std::size_t stride, std::uint8_t* baseline,
                              std::size_t baseline_capacity, std::int64_t width, std::int64_t height,
                              int full, std::uint16_t* indices, std::size_t index_capacity, std::uint8_t* out,
                              std::size_t out_capacity);

// The same pass taken apart, so that a caller can compare and copy tiles side by side: each tile
// touches only its own part of the picture, the baseline and its slot. The picture compared
// against is the baseline (rows of width x 4 bytes) or an earlier picture of the same size that
// its owner still holds unchanged, with rows of `baselineStride` bytes.
struct TileScan {
    const std::uint8_t* source;
    std::size_t stride;
    const std::uint8_t* baseline;
    std::size_t baselineStride;
    std::int64_t width;
    std::int64_t height;
};

// The argument checks of qk_collect_tiles (the index and output pointers aside), with the
// baseline's stride also at least width x 4 and its last row within `baseline_capacity`.
bool validTileScan(const TileScan& scan, std::size_t baseline_capacity, std::size_t index_capacity,
                   std::size_t out_capacity);
// The first row of tile t that differs from the baseline (0 when `full`), or -1 when none does.
std::int64_t firstChangedRow(const TileScan& scan, std::int64_t t, bool full);
// The same for every tile of one row of tiles, stored at firstChanged[t] for tile number t. The
// picture is read row by row across the tiles, in the order it lies in memory, and each tile's
// comparison still stops at its first difference.
void firstChangedRows(const TileScan& scan, std::int64_t tileRow, std::int16_t* firstChanged);
// The same for two comparisons of one row of tiles, a picture row of each in turn: where the
// picture of one is the baseline of the other, each of its rows is read from memory once for both.
void firstChangedRowsOfTwo(const TileScan& first, std::int16_t* firstChanged, const TileScan& second,
                           std::int16_t* secondChanged, std::int64_t tileRow);
// Copies tile t into its 32,768-byte `slot` (the parts outside the picture are zero) and its rows
// from `firstChanged` on into `baseline`, rows of width x 4 bytes. Both copies bypass the cache
// where the processor can: neither is read again soon.
void collectTile(const TileScan& scan, std::int64_t t, std::int64_t firstChanged, std::uint8_t* slot,
                 std::uint8_t* baseline);
// Copies tile t of the picture into 32,768 bytes at `out` (the parts outside the picture are zero)
// through the cache, for a reader that comes next: the compressor reading a run put together.
void copyTile(const TileScan& scan, std::int64_t t, std::uint8_t* out);

}  // namespace morvane::codec::native

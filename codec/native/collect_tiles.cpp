/*
 * Finds the tiles of a picture that differ from a baseline, copies them into fixed-size slots and
 * brings the baseline up to date. Comparison gives each tile its first differing row, or -1, and
 * collection uses that row to skip baseline rows that already match. A tile must be compared
 * before it is collected, because collecting overwrites what the comparison reads. The comparing
 * and copying functions check no sizes themselves, so a scan has to pass validTileScan first;
 * qk_collect_tiles makes that check and then runs both steps tile by tile.
 */
#include "codec/native/collect_tiles.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codec/native/tile_geometry.h"

namespace morvane::codec::native {

namespace {

struct TilePlace {
    // Bytes per tile row and number of rows, both clipped at the picture's right and bottom edges.
    std::size_t length;
    std::int64_t rows;
    // The tile's first row in the picture and its first byte within a row.
    std::size_t y0;
    std::size_t x;

    // Where the tile starts in a picture with rows of `stride` bytes.
    std::size_t offset(std::size_t stride) const { return y0 * stride + x; }
};

// Tiles are numbered row by row from the top left. With 128 x 64 tiles, tile 5 of a 300 x 100
// picture lies in column 2 of tile row 1: x is 1024 bytes, y0 is 64, length is (300 - 256) x 4 =
// 176 and rows is 36.
TilePlace placeOf(const TileScan& scan, std::int64_t t) {
    const std::int64_t columns = tileColumns(scan.width);
    const std::int64_t x0 = (t % columns) * tileWidth;
    const std::int64_t y0 = (t / columns) * tileHeight;
    return {static_cast<std::size_t>(std::min(scan.width - x0, tileWidth) * 4),
            std::min(scan.height - y0, tileHeight), static_cast<std::size_t>(y0),
            static_cast<std::size_t>(x0 * 4)};
}

// A tile cut off by the picture's edge leaves part of its slot unwritten, so callers zero the slot
// first; otherwise old bytes would remain in it.
bool edgeTile(const TilePlace& place) {
    return place.rows < tileHeight || place.length < static_cast<std::size_t>(rawTileRowBytes);
}

// Copies a row of a changed tile to where nothing reads it again soon (the baseline, read by the
// next picture's comparison, and the store, read once by the compressor): stores that bypass the
// cache, so the destination is not first read from memory and the cache keeps what is in use.
void copyRowAway(std::uint8_t* destination, const std::uint8_t* source, std::size_t length) {
#if defined(__SSE2__)
    // The streaming store faults on an address that is not a multiple of 16, so other destinations
    // take the plain copy. The source may have any alignment.
    if (reinterpret_cast<std::uintptr_t>(destination) % 16 == 0) {
        std::size_t done = 0;
        for (; done + 64 <= length; done += 64) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + done));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + done + 16));
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + done + 32));
            const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + done + 48));
            _mm_stream_si128(reinterpret_cast<__m128i*>(destination + done), a);
            _mm_stream_si128(reinterpret_cast<__m128i*>(destination + done + 16), b);
            _mm_stream_si128(reinterpret_cast<__m128i*>(destination + done + 32), c);
            _mm_stream_si128(reinterpret_cast<__m128i*>(destination + done + 48), d);
        }
        // A length of 200 leaves 8 bytes here after three rounds of 64.
        std::memcpy(destination + done, source + done, length - done);
        return;
    }
#endif
    std::memcpy(destination, source, length);
}

// The comparison of one row of tiles, a picture row at a time: per tile its first changed row, -1
// while none has differed so far.
class RowOfTiles {
  public:
    RowOfTiles(const TileScan& scan, std::int64_t tileRow, std::int16_t* firstChanged)
        : scan_(scan),
          columns_(tileColumns(scan.width)),
          y0_(tileRow * tileHeight),
          rows_(std::min(scan.height - y0_, tileHeight)),
          rowBytes_(static_cast<std::size_t>(scan.width) * 4),
          row_(firstChanged + tileRow * columns_),
          undecided_(columns_) {
        // Each tile row has its own columns_ entries in the array, so objects for different tile
        // rows never write the same entry.
        std::fill_n(row_, columns_, std::int16_t{-1});
    }

    // Whether picture row r still has tiles to decide.
    bool open(std::int64_t r) const { return r < rows_ && undecided_ > 0; }

    // Rows must be passed in ascending order: the first difference found for a tile is final, and
    // later calls skip that tile.
    void compare(std::int64_t r) {
        const std::uint8_t* picture = scan_.source + static_cast<std::size_t>(y0_ + r) * scan_.stride;
        const std::uint8_t* kept = scan_.baseline + static_cast<std::size_t>(y0_ + r) * scan_.baselineStride;
        // Each stretch of tiles still undecided is compared in one piece; only a stretch that
        // differs is compared again tile by tile.
        for (std::int64_t c0 = 0; c0 < columns_;) {
            if (row_[c0] >= 0) {
                ++c0;
                continue;
            }
            // With five columns and tile 2 already decided, tiles 0 to 1 and 3 to 4 are compared
            // as two stretches.
            std::int64_t c1 = c0 + 1;
            while (c1 < columns_ && row_[c1] < 0)
                ++c1;
            const std::size_t begin = startOf(c0);
            if (std::memcmp(picture + begin, kept + begin, endOf(c1 - 1) - begin) != 0) {
                for (std::int64_t c = c0; c < c1; ++c) {
                    const std::size_t at = startOf(c);
                    if (std::memcmp(picture + at, kept + at, endOf(c) - at) != 0) {
                        row_[c] = static_cast<std::int16_t>(r);
                        // Once this reaches 0, open() ends the loop and the remaining picture rows
                        // are not read.
                        --undecided_;
                    }
                }
            }
            c0 = c1;
        }
    }

  private:
    static std::size_t startOf(std::int64_t c) { return static_cast<std::size_t>(c * rawTileRowBytes); }
    // The last tile of a row may be narrower, so its end is capped at the end of the picture row.
    std::size_t endOf(std::int64_t c) const { return std::min(startOf(c + 1), rowBytes_); }

    // Held by reference, so the scan must outlive this object.
    const TileScan& scan_;
    const std::int64_t columns_;
    const std::int64_t y0_;
    const std::int64_t rows_;
    const std::size_t rowBytes_;
    std::int16_t* const row_;
    std::int64_t undecided_;
};

}  // namespace

bool validTileScan(const TileScan& scan, std::size_t baseline_capacity, std::size_t index_capacity,
                   std::size_t out_capacity) {
    if (scan.source == nullptr || scan.baseline == nullptr) return false;
    if (!validPictureSize(scan.width, scan.height)) return false;
    const auto rowBytes = static_cast<std::size_t>(scan.width) * 4;
    const auto height = static_cast<std::uint64_t>(scan.height);
    for (std::size_t stride : {scan.stride, scan.baselineStride}) {
        // The upper limit keeps stride x height within 64 bits, so the capacity product below
        // cannot wrap.
        if (stride < rowBytes || stride > std::numeric_limits<std::uint64_t>::max() / height) return false;
    }
    // The last row needs only its pixels, not a whole stride: 10 rows of 400 bytes at a stride of
    // 512 need 512 x 9 + 400 = 5,008 bytes.
    if (baseline_capacity < scan.baselineStride * (height - 1) + rowBytes) return false;
    const std::int64_t tiles = tileCount(scan.width, scan.height);
    // Both outputs must have room for every tile, since the number of changed ones is not known
    // beforehand.
    if (index_capacity < static_cast<std::size_t>(tiles)) return false;
    return out_capacity >= static_cast<std::size_t>(tiles) * rawTileBytes;
}

std::int64_t firstChangedRow(const TileScan& scan, std::int64_t t, bool full) {
    const TilePlace place = placeOf(scan, t);
    // A full pass reports row 0 without comparing, so collectTile then rewrites all of the tile's
    // baseline rows.
    if (full) return 0;
    const std::uint8_t* picture = scan.source + place.offset(scan.stride);
    const std::uint8_t* kept = scan.baseline + place.offset(scan.baselineStride);
    for (std::int64_t r = 0; r < place.rows; ++r) {
        if (std::memcmp(picture + r * scan.stride, kept + r * scan.baselineStride, place.length) != 0)
            return r;
    }
    return -1;
}

void firstChangedRows(const TileScan& scan, std::int64_t tileRow, std::int16_t* firstChanged) {
    RowOfTiles tiles(scan, tileRow, firstChanged);
    for (std::int64_t r = 0; tiles.open(r); ++r)
        tiles.compare(r);
}

void firstChangedRowsOfTwo(const TileScan& first, std::int16_t* firstChanged, const TileScan& second,
                           std::int16_t* secondChanged, std::int64_t tileRow) {
    RowOfTiles one(first, tileRow, firstChanged), other(second, tileRow, secondChanged);
    // The two pictures may differ in height or be decided at different rows, so each is asked
    // separately and the loop runs until both are done.
    for (std::int64_t r = 0; one.open(r) || other.open(r); ++r) {
        if (one.open(r)) one.compare(r);
        if (other.open(r)) other.compare(r);
    }
}

// The slot gets the whole tile, including unchanged rows, while the baseline gets only the rows
// from firstChanged on. A firstChanged of 0 is therefore correct for any tile, just slower.
void collectTile(const TileScan& scan, std::int64_t t, std::int64_t firstChanged, std::uint8_t* slot,
                 std::uint8_t* baseline) {
    const TilePlace place = placeOf(scan, t);
    if (edgeTile(place)) std::memset(slot, 0, rawTileBytes);
    const auto rowBytes = static_cast<std::size_t>(scan.width) * 4;
    // The baseline is written with rows of exactly width x 4 bytes, whatever scan.baselineStride
    // says, so the scan used for comparing must have that same stride.
    std::uint8_t* kept = baseline + place.offset(rowBytes);
    const std::uint8_t* picture = scan.source + place.offset(scan.stride);
    for (std::int64_t r = 0; r < place.rows; ++r) {
        const std::uint8_t* row = picture + r * scan.stride;
        copyRowAway(slot + r * rawTileRowBytes, row, place.length);
        // Rows above the first difference already match the baseline and need no copy there.
        if (r >= firstChanged) copyRowAway(kept + r * rowBytes, row, place.length);
    }
#if defined(__SSE2__)
    // The bypassing stores are seen by other threads once the caller's loop has joined them.
    _mm_sfence();
#endif
}

// Fills a slot with the same layout as collectTile but leaves the baseline alone. Its plain copies
// need no fence.
void copyTile(const TileScan& scan, std::int64_t t, std::uint8_t* out) {
    const TilePlace place = placeOf(scan, t);
    if (edgeTile(place)) std::memset(out, 0, rawTileBytes);
    const std::uint8_t* picture = scan.source + place.offset(scan.stride);
    for (std::int64_t r = 0; r < place.rows; ++r)
        std::memcpy(out + r * rawTileRowBytes, picture + r * scan.stride, place.length);
}

// Returns the number of changed tiles, 0 when nothing differs, or -1 for refused arguments, in
// which case nothing has been written.
std::int64_t qk_collect_tiles(const std::uint8_t* source, std::size_t stride, std::uint8_t* baseline,
                              std::size_t baseline_capacity, std::int64_t width, std::int64_t height,
                              int full, std::uint16_t* indices, std::size_t index_capacity, std::uint8_t* out,
                              std::size_t out_capacity) {
    const TileScan scan{source, stride, baseline, static_cast<std::size_t>(width) * 4, width, height};
    if (indices == nullptr || out == nullptr) return -1;
    if (!validTileScan(scan, baseline_capacity, index_capacity, out_capacity)) return -1;
    const std::int64_t tiles = tileCount(width, height);
    std::int64_t collected = 0;
    for (std::int64_t t = 0; t < tiles; ++t) {
        const std::int64_t firstChanged = firstChangedRow(scan, t, full != 0);
        if (firstChanged < 0) continue;
        indices[collected] = static_cast<std::uint16_t>(t);
        // Slots are packed in order of collection, not by tile number: if only tiles 3 and 7
        // changed, indices holds 3 and 7 and their bytes fill slots 0 and 1.
        collectTile(scan, t, firstChanged, out + collected * rawTileBytes, baseline);
        ++collected;
    }
    return collected;
}

}  // namespace morvane::codec::native

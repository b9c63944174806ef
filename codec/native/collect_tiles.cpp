#include "codec/native/collect_tiles.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "codec/native/tile_geometry.h"

namespace morvane::codec::native {

std::int64_t qk_collect_tiles(const std::uint8_t* source, std::size_t stride, std::uint8_t* baseline,
                              std::size_t baseline_capacity, std::int64_t width, std::int64_t height,
                              int full, std::uint16_t* indices, std::size_t index_capacity, std::uint8_t* out,
                              std::size_t out_capacity) {
    if (source == nullptr || baseline == nullptr || indices == nullptr || out == nullptr) return -1;
    if (!validPictureSize(width, height)) return -1;
    const auto rowBytes = static_cast<std::size_t>(width) * 4;
    if (stride < rowBytes) return -1;
    if (stride > std::numeric_limits<std::uint64_t>::max() / static_cast<std::uint64_t>(height)) return -1;
    if (baseline_capacity < rowBytes * static_cast<std::size_t>(height)) return -1;
    const std::int64_t columns = tileColumns(width);
    const std::int64_t tiles = tileCount(width, height);
    if (index_capacity < static_cast<std::size_t>(tiles)) return -1;
    if (out_capacity < static_cast<std::size_t>(tiles) * rawTileBytes) return -1;

    std::int64_t collected = 0;
    for (std::int64_t t = 0; t < tiles; ++t) {
        const std::int64_t x0 = (t % columns) * tileWidth;
        const std::int64_t y0 = (t / columns) * tileHeight;
        const std::int64_t rows = std::min(height - y0, tileHeight);
        const auto length = static_cast<std::size_t>(std::min(width - x0, tileWidth) * 4);
        const std::uint8_t* picture = source + static_cast<std::size_t>(y0) * stride + x0 * 4;
        std::uint8_t* kept = baseline + static_cast<std::size_t>(y0) * rowBytes + x0 * 4;

        // Rows above the first difference already match the baseline and need no copy there.
        std::int64_t firstChanged = full ? 0 : rows;
        for (std::int64_t r = 0; r < firstChanged; ++r) {
            if (std::memcmp(picture + r * stride, kept + r * rowBytes, length) != 0) firstChanged = r;
        }
        if (firstChanged == rows) continue;

        indices[collected] = static_cast<std::uint16_t>(t);
        std::uint8_t* slot = out + collected * rawTileBytes;
        if (rows < tileHeight || length < static_cast<std::size_t>(rawTileRowBytes)) {
            std::memset(slot, 0, rawTileBytes);
        }
        for (std::int64_t r = 0; r < rows; ++r) {
            std::memcpy(slot + r * rawTileRowBytes, picture + r * stride, length);
        }
        for (std::int64_t r = firstChanged; r < rows; ++r) {
            std::memcpy(kept + r * rowBytes, picture + r * stride, length);
        }
        ++collected;
    }
    return collected;
}

}  // namespace morvane::codec::native

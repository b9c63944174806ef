#pragma once

#include <cstdint>

#include "link/protocol_limits.h"

namespace morvane::codec::native {

// The picture and tile geometry that every desktop-update format shares. A picture is cut into
// tiles of 128 x 64 pixels numbered row by row; edge tiles may reach past the picture.
inline constexpr std::int64_t tileWidth = 128;
inline constexpr std::int64_t tileHeight = 64;
// A raw tile: 64 rows of 128 BGRA pixel words.
inline constexpr std::int64_t rawTileRowBytes = tileWidth * 4;
inline constexpr std::int64_t rawTileBytes = rawTileRowBytes * tileHeight;
// A tile is 32 x 16 blocks of 4 x 4 pixels.
inline constexpr std::int64_t blocksPerTile = 512;
inline constexpr std::int64_t blockColumnsPerTile = 32;
inline constexpr std::int64_t maximumPictureWidth = link::ProtocolLimits::maximumWidth;
inline constexpr std::int64_t maximumPictureHeight = link::ProtocolLimits::maximumHeight;

// True for a picture of 1 to 5120 by 1 to 2880 pixels: every header check uses exactly these bounds.
constexpr bool validPictureSize(std::int64_t width, std::int64_t height) {
    return width >= 1 && width <= maximumPictureWidth && height >= 1 && height <= maximumPictureHeight;
}

constexpr std::int64_t tileColumns(std::int64_t width) {
    return (width + tileWidth - 1) / tileWidth;
}
constexpr std::int64_t tileRows(std::int64_t height) {
    return (height + tileHeight - 1) / tileHeight;
}
constexpr std::int64_t tileCount(std::int64_t width, std::int64_t height) {
    return tileColumns(width) * tileRows(height);
}

static_assert(tileCount(maximumPictureWidth, maximumPictureHeight) ==
              static_cast<std::int64_t>(link::ProtocolLimits::maximumTiles));
static_assert(rawTileBytes == 32'768);

}  // namespace morvane::codec::native

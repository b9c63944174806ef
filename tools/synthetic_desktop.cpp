/*
 * Generates a repeatable sequence of noise frames in a single pixel buffer. The constructor fixes
 * the tile grid and how many tiles change per frame; next() then picks the tiles and has
 * paintTile() fill them, with the frame number as seed. The returned pointer is the same for each
 * frame, so a caller that needs the previous frame must copy it before calling next() again.
 */
#include "tools/synthetic_desktop.h"

#include "link/protocol_limits.h"
#include "link/varno_error.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace morvane::tools {

namespace {
constexpr std::int64_t tileWidth = 128;
constexpr std::int64_t tileHeight = 64;
}  // namespace

SyntheticDesktop::SyntheticDesktop(std::int64_t width, std::int64_t height, double changedShare)
    : width_(width), height_(height) {
    if (width < 1 || height < 1 || width > link::ProtocolLimits::maximumWidth ||
        height > link::ProtocolLimits::maximumHeight)
        throw link::VarnoError("Invalid synthetic desktop size.");
    // Rounded up so partial edge tiles count: 1920 x 1080 gives 15 columns and 17 rows, 255 tiles.
    columns_ = (width + tileWidth - 1) / tileWidth;
    rows_ = (height + tileHeight - 1) / tileHeight;
    // An infinite or NaN share counts as 0, which the next step raises to one tile.
    const double share = std::isfinite(changedShare) ? std::clamp(changedShare, 0.0, 1.0) : 0.0;
    // Needs the grid set above. Half of 255 tiles is 127.5, rounded to 128. The upper bound keeps
    // a frame from painting one tile twice.
    perFrame_ = std::clamp<std::int64_t>(
        static_cast<std::int64_t>(std::round(share * static_cast<double>(tileCount()))), 1, tileCount());
    pixels_.assign(static_cast<std::size_t>(width * height * 4), 0);
}

void SyntheticDesktop::paintTile(std::int64_t tile, std::uint32_t seed) {
    const std::int64_t x0 = (tile % columns_) * tileWidth;
    const std::int64_t y0 = (tile / columns_) * tileHeight;
    const std::int64_t x1 = std::min(x0 + tileWidth, width_);
    const std::int64_t y1 = std::min(y0 + tileHeight, height_);
    for (std::int64_t y = y0; y < y1; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(pixels_.data() + static_cast<std::size_t>(y) * stride());
        for (std::int64_t x = x0; x < x1; ++x) {
            // Noise that differs in every pixel from one frame to the next: it does not compress, so
            // every changed tile costs its full 32,768 bytes on the wire, the receiver's worst case.
            std::uint32_t v = static_cast<std::uint32_t>(x) * 0x9E3779B1u ^
                              static_cast<std::uint32_t>(y) * 0x85EBCA77u ^ seed * 0xC2B2AE3Du;
            v ^= v >> 15;
            v *= 0x2C1B3C6Du;
            v ^= v >> 12;
            // The top byte is alpha, set to opaque; in little-endian memory the pixel reads B, G,
            // R, A.
            row[x] = 0xFF000000u | (v & 0x00FFFFFFu);
        }
    }
}

const std::uint8_t* SyntheticDesktop::next() {
    ++frame_;
    const auto seed = static_cast<std::uint32_t>(frame_);
    // The cursor stays at 0 here, so the second frame's window starts at tile 0.
    if (frame_ == 1) {
        for (std::int64_t tile = 0; tile < tileCount(); ++tile)
            paintTile(tile, seed);
        return pixels_.data();
    }
    for (std::int64_t i = 0; i < perFrame_; ++i)
        paintTile((cursor_ + i) % tileCount(), seed);
    // With 10 tiles and 4 per frame, the frames after the first paint 0-3, then 4-7, then 8, 9, 0,
    // 1, leaving the cursor at 2.
    cursor_ = (cursor_ + perFrame_) % tileCount();
    return pixels_.data();
}

}  // namespace morvane::tools

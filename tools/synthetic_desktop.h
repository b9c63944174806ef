#pragma once

#include <cstdint>
#include <vector>

namespace morvane::tools {

// A moving test picture in BGRA: every frame repaints a chosen share of the tiles (128 x 64
// pixels), a window of tiles that slides along the picture from frame to frame, with noise that
// differs from the frame before, so a tile encoder finds exactly those tiles changed and cannot
// compress them.
class SyntheticDesktop {
  public:
    // 1...5120 x 1...2880; the share is clamped into 0...1 and at least one tile changes per frame.
    SyntheticDesktop(std::int64_t width, std::int64_t height, double changedShare);

    // Paints the next frame and returns its pixels (width x 4 bytes per row). The first frame paints
    // every tile.
    const std::uint8_t* next();

    std::int64_t width() const { return width_; }
    std::int64_t height() const { return height_; }
    std::size_t stride() const { return static_cast<std::size_t>(width_) * 4; }
    std::int64_t tileCount() const { return columns_ * rows_; }
    std::int64_t tilesPerFrame() const { return perFrame_; }

  private:
    void paintTile(std::int64_t tile, std::uint32_t seed);

    std::int64_t width_;
    std::int64_t height_;
    std::int64_t columns_;
    std::int64_t rows_;
    std::int64_t perFrame_;
    std::uint64_t frame_ = 0;
    std::int64_t cursor_ = 0;
    std::vector<std::uint8_t> pixels_;
};

}  // namespace morvane::tools

#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace morvane::platform::image {

// A bitmap of 8-bit red, green, blue and alpha components, alpha last and premultiplied, in sRGB,
// rows of width x 4 bytes counted from the top. A new canvas is fully transparent.
class RgbaCanvas {
  public:
    // The largest side a canvas may have; keeps width x height x 4 far from overflowing.
    static constexpr std::uint32_t maximumSide = 16384;

    // Throws std::invalid_argument unless both sides are 1 ... maximumSide.
    RgbaCanvas(std::uint32_t width, std::uint32_t height);

    // A canvas over straight (not premultiplied) RGBA rows, as a PNG decoder gives them.
    static RgbaCanvas fromStraightRgba(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                       std::uint32_t height, std::size_t bytesPerRow);

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    std::size_t bytesPerRow() const { return std::size_t{width_} * 4; }
    std::span<const std::uint8_t> pixels() const { return pixels_; }
    std::span<std::uint8_t> pixels() { return pixels_; }

    // The alpha byte of one pixel; x and y must lie inside the canvas.
    std::uint8_t alpha(std::uint32_t x, std::uint32_t y) const { return pixels_[offset(x, y) + 3]; }

    // Resamples the whole source to width x height pixels with a high-quality filter (a tent
    // filter widened to the scale when shrinking, bilinear when enlarging; an exact copy at the
    // same size) and composites it source-over with its top-left corner at (x, y). Pixels outside
    // the canvas are clipped. Nothing is drawn when width or height is not positive.
    void draw(const RgbaCanvas& source, std::int64_t x, std::int64_t y, std::int64_t width,
              std::int64_t height);

    // A copy of the rectangle; throws std::out_of_range unless it lies inside the canvas and is not
    // empty.
    RgbaCanvas crop(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) const;

    // The pixels with alpha undone, as image files store them.
    std::vector<std::uint8_t> straightRgba() const;

    friend bool operator==(const RgbaCanvas&, const RgbaCanvas&) = default;

  private:
    std::size_t offset(std::uint32_t x, std::uint32_t y) const {
        return std::size_t{y} * bytesPerRow() + std::size_t{x} * 4;
    }

    std::uint32_t width_;
    std::uint32_t height_;
    std::vector<std::uint8_t> pixels_;
};

}  // namespace morvane::platform::image

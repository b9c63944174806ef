#pragma once

#include <cstdint>

namespace morvane::tools {

struct SceneRect {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;

    std::int64_t right() const { return x + width; }
    std::int64_t bottom() const { return y + height; }
};

// Paints shapes into B, G, R, A pixels (rows of width x 4 bytes) that someone else owns, each clipped
// to the picture. Colours are 0xAARRGGBB, as a 32-bit word of those bytes reads on this machine.
class SceneCanvas {
  public:
    SceneCanvas(std::uint8_t* pixels, std::int64_t width, std::int64_t height)
        : pixels_(pixels), width_(width), height_(height) {}

    std::int64_t width() const { return width_; }
    std::int64_t height() const { return height_; }
    // The part of `rect` inside the picture (empty when none is).
    SceneRect clip(SceneRect rect) const;

    void fill(SceneRect rect, std::uint32_t colour);
    // From `top` in the first row to `bottom` in the last, and, where `right` differs from `top`,
    // towards `right` along each row as well.
    void gradient(SceneRect rect, std::uint32_t top, std::uint32_t bottom, std::uint32_t right);
    void disc(std::int64_t centreX, std::int64_t centreY, std::int64_t radius, std::uint32_t colour);
    // The same pixels of a picture of this size.
    void copyFrom(const SceneCanvas& other, SceneRect rect);

    // One word of text-like marks at (x, y), glyphs of a line `size` pixels high; returns its width.
    std::int64_t word(std::int64_t x, std::int64_t y, std::int64_t size, std::uint32_t seed,
                      std::uint32_t colour);
    // The width `word` paints for this seed and size, without painting.
    static std::int64_t wordWidth(std::int64_t size, std::uint32_t seed);
    // Words from `seed` on, from x on until `width` is full or `words` are painted; returns the x
    // after the last word.
    std::int64_t line(SceneRect area, std::int64_t words, std::uint32_t seed, std::uint32_t colour);

  private:
    std::uint32_t* row(std::int64_t y) const {
        return reinterpret_cast<std::uint32_t*>(pixels_) + y * width_;
    }

    std::uint8_t* pixels_;
    std::int64_t width_;
    std::int64_t height_;
};

// A well-mixed 32-bit number of a seed: the same seed gives the same scene.
std::uint32_t sceneHash(std::uint32_t seed);
// `from` blended towards `to` by step / steps.
std::uint32_t blendColour(std::uint32_t from, std::uint32_t to, std::int64_t step, std::int64_t steps);

}  // namespace morvane::tools

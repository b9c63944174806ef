/*
 * Paints rectangles, gradients, discs and text-like marks into pixels the caller owns. Shapes are
 * cut to the picture with clip() before anything is written through row(), so callers may pass
 * areas that lie partly or wholly outside. line() places words, word() places their glyphs and
 * fill() paints them, with sceneHash() choosing glyph counts and heights. Nothing random is kept
 * between calls, so equal arguments paint equal marks.
 */
#include "tools/scene_canvas.h"

#include <algorithm>
#include <cstring>

namespace morvane::tools {

// Unsigned arithmetic wraps, and each step can be undone (odd multipliers, shifts xored back in),
// so two different seeds never share a result.
std::uint32_t sceneHash(std::uint32_t seed) {
    std::uint32_t v = seed * 0x9E3779B1u + 0x7F4A7C15u;
    v ^= v >> 15;
    v *= 0x2C1B3C6Du;
    v ^= v >> 12;
    v *= 0x297A2D39u;
    v ^= v >> 15;
    return v;
}

// Blends each colour byte on its own and sets alpha to opaque; without steps, `from` comes back
// with its own alpha. The division truncates towards zero: 0 to 255 at step 1 of 2 gives 127, but
// 255 to 0 gives 128.
std::uint32_t blendColour(std::uint32_t from, std::uint32_t to, std::int64_t step, std::int64_t steps) {
    if (steps <= 0) return from;
    std::uint32_t out = 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        const auto a = static_cast<std::int64_t>((from >> shift) & 0xFF);
        const auto b = static_cast<std::int64_t>((to >> shift) & 0xFF);
        out |= static_cast<std::uint32_t>(a + (b - a) * step / steps) << shift;
    }
    return out;
}

SceneRect SceneCanvas::clip(SceneRect rect) const {
    const std::int64_t x0 = std::clamp<std::int64_t>(rect.x, 0, width_);
    const std::int64_t y0 = std::clamp<std::int64_t>(rect.y, 0, height_);
    // The far edges are clamped from x0 and y0 up, so the size never turns negative: x -10 with
    // width 5 gives x0 = 0, x1 = 0 and an empty area.
    const std::int64_t x1 = std::clamp<std::int64_t>(rect.right(), x0, width_);
    const std::int64_t y1 = std::clamp<std::int64_t>(rect.bottom(), y0, height_);
    return {x0, y0, x1 - x0, y1 - y0};
}

void SceneCanvas::fill(SceneRect rect, std::uint32_t colour) {
    const SceneRect area = clip(rect);
    for (std::int64_t y = area.y; y < area.bottom(); ++y)
        std::fill(row(y) + area.x, row(y) + area.right(), colour);
}

void SceneCanvas::gradient(SceneRect rect, std::uint32_t top, std::uint32_t bottom, std::uint32_t right) {
    const SceneRect area = clip(rect);
    for (std::int64_t y = area.y; y < area.bottom(); ++y) {
        // Steps count from the uncut rectangle, so a partly hidden gradient keeps the colours it
        // would have in full. A single row has 0 steps and takes `top`.
        const std::uint32_t start = blendColour(top, bottom, y - rect.y, rect.height - 1);
        if (right == top) {
            std::fill(row(y) + area.x, row(y) + area.right(), start);
            continue;
        }
        const std::uint32_t end = blendColour(right, bottom, y - rect.y, rect.height - 1);
        for (std::int64_t x = area.x; x < area.right(); ++x)
            row(y)[x] = blendColour(start, end, x - rect.x, rect.width - 1);
    }
}

void SceneCanvas::disc(std::int64_t centreX, std::int64_t centreY, std::int64_t radius,
                       std::uint32_t colour) {
    // The box includes the centre pixel, so radius 0 paints one pixel.
    const SceneRect area = clip({centreX - radius, centreY - radius, 2 * radius + 1, 2 * radius + 1});
    for (std::int64_t y = area.y; y < area.bottom(); ++y)
        for (std::int64_t x = area.x; x < area.right(); ++x) {
            const std::int64_t dx = x - centreX, dy = y - centreY;
            if (dx * dx + dy * dy <= radius * radius) row(y)[x] = colour;
        }
}

// Both pictures are read at the same coordinates but only this one clips, so `other` must cover
// the area, and its pixels must not overlap these because memcpy copies them.
void SceneCanvas::copyFrom(const SceneCanvas& other, SceneRect rect) {
    const SceneRect area = clip(rect);
    for (std::int64_t y = area.y; y < area.bottom(); ++y)
        std::memcpy(row(y) + area.x, other.row(y) + area.x, static_cast<std::size_t>(area.width) * 4);
}

namespace {

// Glyphs of a word: 2 to 9, each as wide as half the line's size; one in four rises higher, as
// capitals and ascenders do.
std::int64_t glyphCount(std::uint32_t seed) {
    return 2 + static_cast<std::int64_t>(sceneHash(seed) % 8);
}
std::int64_t glyphWidth(std::int64_t size) {
    return std::max<std::int64_t>(1, size / 2 - 1);
}

}  // namespace

std::int64_t SceneCanvas::wordWidth(std::int64_t size, std::uint32_t seed) {
    return glyphCount(seed) * (glyphWidth(size) + 1);
}

// Glyphs stand on a common base line. At size 16 they are 7 wide and 8 apart, end at y + 12 and
// rise 6 or 9 pixels; the returned width includes the gap after the last glyph.
std::int64_t SceneCanvas::word(std::int64_t x, std::int64_t y, std::int64_t size, std::uint32_t seed,
                               std::uint32_t colour) {
    const std::int64_t glyphs = glyphCount(seed);
    const std::int64_t base = y + size * 3 / 4;
    const std::int64_t low = std::max<std::int64_t>(1, size * 2 / 5);
    const std::int64_t high = std::max<std::int64_t>(1, size * 3 / 5);
    for (std::int64_t g = 0; g < glyphs; ++g) {
        const bool tall = sceneHash(seed * 31u + static_cast<std::uint32_t>(g)) % 4 == 0;
        const std::int64_t rise = tall ? high : low;
        fill({x + g * (glyphWidth(size) + 1), base - rise, glyphWidth(size), rise}, colour);
    }
    return wordWidth(size, seed);
}

std::int64_t SceneCanvas::line(SceneRect area, std::int64_t words, std::uint32_t seed, std::uint32_t colour) {
    const std::int64_t space = std::max<std::int64_t>(2, area.height / 2);
    std::int64_t x = area.x;
    for (std::int64_t i = 0; i < words; ++i) {
        // Word seeds are consecutive, so a line seeded one higher repeats the same words shifted
        // by one.
        const auto wordSeed = seed + static_cast<std::uint32_t>(i);
        // Measured before painting, so a word is left out whole rather than cut at the edge.
        if (x + wordWidth(area.height, wordSeed) > area.right()) break;
        x += word(x, area.y, area.height, wordSeed, colour) + space;
    }
    return x;
}

}  // namespace morvane::tools

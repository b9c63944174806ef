#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace morvane::bench {

// Desktop-like BGRA pictures for the benchmarks: a light page of dark text (glyphs of 8 x 16
// pixels drawn from a small font of random shapes, as text repeats its letters) under a title bar
// and beside a side panel with a gradient. The text differs from one seed to the next in every
// cell, so every tile of the page changes between two pictures, and it compresses as text does.
inline std::vector<std::uint8_t> desktopPicture(std::int64_t width, std::int64_t height, std::uint32_t seed) {
    constexpr int glyphs = 64;
    std::mt19937 font(7);
    std::vector<std::uint16_t> shapes(glyphs * 16);
    for (auto& row : shapes)
        row = static_cast<std::uint16_t>(font() & 0x7E);
    std::mt19937 text(seed);
    const std::int64_t columns = width / 8 + 1;
    std::vector<std::uint8_t> cells(static_cast<std::size_t>(columns * (height / 16 + 1)));
    for (auto& cell : cells) {
        const std::uint32_t r = text();
        cell = static_cast<std::uint8_t>(r % 5 == 0 ? 255 : r % glyphs);  // 255: a space
    }
    std::vector<std::uint8_t> picture(static_cast<std::size_t>(width * height * 4));
    const std::int64_t panel = width / 5;
    for (std::int64_t y = 0; y < height; ++y) {
        std::uint8_t* row = picture.data() + y * width * 4;
        for (std::int64_t x = 0; x < width; ++x) {
            std::uint32_t colour;
            if (y < 48) {
                colour = 0xFF3A3F4A;
            } else if (x < panel) {
                const auto shade = static_cast<std::uint32_t>(96 + 64 * y / height);
                colour = 0xFF000000u | shade << 16 | shade << 8 | 200;
            } else {
                const std::uint8_t cell = cells[static_cast<std::size_t>((y / 16) * columns + x / 8)];
                const bool ink = cell != 255 && (shapes[cell * 16 + y % 16] >> (x % 8) & 1) != 0;
                colour = ink ? 0xFF202020 : 0xFFF4F4F0;
            }
            row[x * 4] = static_cast<std::uint8_t>(colour);
            row[x * 4 + 1] = static_cast<std::uint8_t>(colour >> 8);
            row[x * 4 + 2] = static_cast<std::uint8_t>(colour >> 16);
            row[x * 4 + 3] = static_cast<std::uint8_t>(colour >> 24);
        }
    }
    return picture;
}

}  // namespace morvane::bench

#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "tests/codec/native/palette_tile_fixture.h"

namespace morvane::codec::testing {

// Sample payloads of the kinds block compression meets, shared by tests and benchmarks.

inline std::vector<std::uint8_t> randomData(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(count);
    for (auto& byte : bytes)
        byte = static_cast<std::uint8_t>(random());
    return bytes;
}

// Palette-block words of a made-up desktop: flat window areas, lines of two-colour "text", a few
// gradients and photo-like patches, tile after tile.
inline std::vector<std::uint8_t> desktopLikeData(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(count + 40'000);
    const std::uint32_t backgrounds[4] = {0xFFF2F2F2, 0xFF1E1E1E, 0xFF3478F6, 0xFFFFFFFF};
    while (bytes.size() < count) {
        const std::uint32_t background = backgrounds[random() % 4];
        const std::uint32_t ink = background ^ 0x00FFFFFF;
        const unsigned kind = random() % 10;
        const unsigned tileSeed = static_cast<unsigned>(random());
        std::mt19937 local(tileSeed);
        auto words = native::testing::paletteTileWords([&](int block, int i) -> std::uint32_t {
            const int row = block / 32 * 4 + i / 4;
            const int column = block % 32 * 4 + i % 4;
            if (kind < 4) return background;
            if (kind < 7) {
                // Text lines: every 16th row band carries glyph-like strokes.
                if (row % 16 < 11 && (local() % 3 == 0)) return ink;
                return background;
            }
            if (kind < 9) {
                const auto shade = static_cast<std::uint32_t>((column + row) & 0xFF);
                return 0xFF000000 | shade << 16 | shade << 8 | (shade / 2);
            }
            return 0xFF000000 | (local() & 0x00FFFFFF);
        });
        const auto* start = reinterpret_cast<const std::uint8_t*>(words.data());
        bytes.insert(bytes.end(), start, start + words.size() * 4);
    }
    bytes.resize(count);
    return bytes;
}

// BC7-like blocks: flat regions repeat one block, textured ones vary their endpoints a little
// and carry noisy index bits.
inline std::vector<std::uint8_t> bcLikeData(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(count);
    std::uint8_t block[16] = {0x40};
    for (std::size_t at = 0; at < count; at += 16) {
        if (at % 2048 == 0) {
            for (int b = 1; b < 8; ++b)
                block[b] = static_cast<std::uint8_t>(random());
            for (int b = 8; b < 16; ++b)
                block[b] = 0;
        }
        const bool textured = (at / 2048) % 3 == 0;
        std::uint8_t out[16];
        std::memcpy(out, block, 16);
        if (textured) {
            for (int b = 1; b < 8; ++b)
                out[b] = static_cast<std::uint8_t>(out[b] + random() % 4);
            for (int b = 8; b < 16; ++b)
                out[b] = static_cast<std::uint8_t>(random());
        }
        std::memcpy(bytes.data() + at, out, std::min<std::size_t>(16, count - at));
    }
    return bytes;
}

// Grey noise: byte 0 random, bytes 1 and 2 equal to it, byte 3 opaque. Only the XOR byte planes
// take it apart.
inline std::vector<std::uint8_t> greyNoiseData(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t at = 0; at < count; at += 4) {
        const auto grey = static_cast<std::uint8_t>(random());
        const std::uint8_t group[4] = {grey, grey, grey, 0xFF};
        std::memcpy(bytes.data() + at, group, std::min<std::size_t>(4, count - at));
    }
    return bytes;
}

// Blue noise: byte 0 random, the other three fixed. Byte planes win, their XOR variant does not.
inline std::vector<std::uint8_t> blueNoiseData(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t at = 0; at < count; at += 4) {
        const std::uint8_t group[4] = {static_cast<std::uint8_t>(random()), 0x20, 0x40, 0xFF};
        std::memcpy(bytes.data() + at, group, std::min<std::size_t>(4, count - at));
    }
    return bytes;
}

}  // namespace morvane::codec::testing

// The processor side of the BC sampling check: the fixture blocks, the block decoding that the
// GPU's sampling is held against, and the comparison.

#include "codec/texture_check.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "codec/texture_packet.h"
#include "link/varno_error.h"

namespace morvane::codec {

namespace {

// Interpolation weights in 64ths, picked by a pixel's 4-bit index. Entries i and 15 - i add up to
// 64, so swapping the endpoints and inverting the index gives the same mix.
constexpr std::uint32_t bc7Weights[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};

struct Rgb {
    std::uint32_t r;
    std::uint32_t g;
    std::uint32_t b;
};

// A 5:6:5 colour widened to 8 bits per channel by repeating its high bits.
Rgb rgb(std::uint16_t colour) {
    // The integer division keeps the top bits as the new low bits, so the full range is reached:
    // r5 = 31 gives 248 + 7 = 255, r5 = 16 gives 128 + 4 = 132, and g6 = 63 gives 252 + 3 = 255.
    const std::uint32_t r5 = colour >> 11;
    const std::uint32_t g6 = (colour >> 5) & 63;
    const std::uint32_t b5 = colour & 31;
    return {r5 * 8 + r5 / 4, g6 * 4 + g6 / 16, b5 * 8 + b5 / 4};
}

// Reads n bits, least significant first, from a running bit position.
std::uint32_t read(const std::uint8_t* block, std::uint32_t& position, std::uint32_t n) {
    // The position is the caller's and moves on by n, so fields must be read in the order they lie
    // in the block, including those whose value is not needed.
    std::uint32_t value = 0;
    for (std::uint32_t i = 0; i < n; ++i, ++position)
        value |= static_cast<std::uint32_t>((block[position / 8] >> (position % 8)) & 1) << i;
    return value;
}

// The counterpart of `read`, with the same bit order. It sets bits but does not clear them, so the
// target bits must start as zero; bits of `value` from n upwards are dropped.
void write(std::vector<std::uint8_t>& block, std::uint32_t& position, std::uint32_t n, std::uint32_t value) {
    for (std::uint32_t i = 0; i < n; ++i, ++position)
        if ((value >> i) & 1) block[position / 8] |= static_cast<std::uint8_t>(1u << (position % 8));
}

}  // namespace

std::vector<std::uint8_t> TextureCheck::referenceBlock(DesktopTextureFormat format, std::uint32_t seed) {
    if (format == DesktopTextureFormat::bc1) {
        // The product wraps modulo 2^32. As the factor is odd, different seeds give different
        // index words; seed 0 gives 0, so all its pixels use the first colour.
        const std::uint32_t h = seed * 0x9E3779B9u;
        // Both colours are little-endian 5:6:5. The first is 0xF800 plus seed mod 32, full red
        // with varying blue; the second is 0x07E0, pure green. The first is thus the larger for
        // every seed, which is what selects the four-colour palette in BC1.
        return {static_cast<std::uint8_t>(seed % 32),
                0xF8,
                0xE0,
                0x07,
                static_cast<std::uint8_t>(h),
                static_cast<std::uint8_t>(h >> 8),
                static_cast<std::uint8_t>(h >> 16),
                static_cast<std::uint8_t>(h >> 24)};
    }
    std::vector<std::uint8_t> block(16, 0);
    // Six zero bits and then a one, counted from the lowest bit, mark mode 6. They fill bits 0 to
    // 6, so the fields start at bit 7.
    block[0] = 0x40;
    std::uint32_t position = 7;
    // Each channel's two endpoints lie side by side, in the order R, G, B, A. Seed 1 gives 7 and
    // 76 for red, 36 and 117 for green. The modulus keeps each value within its 7 bits.
    for (std::uint32_t c = 0; c < 4; ++c) {
        write(block, position, 7, (29 * c + 7 * seed) % 128);
        write(block, position, 7, (41 * c + 13 * seed + 63) % 128);
    }
    write(block, position, 1, seed & 1);
    write(block, position, 1, (seed >> 1) & 1);
    // Pixel 0 has 3 index bits, the others 4. That fills the block exactly: 7 + 8 x 7 + 2 + 3 + 15
    // x 4 = 128 bits.
    write(block, position, 3, seed % 8);
    for (std::uint32_t i = 1; i < 16; ++i)
        write(block, position, 4, (i + seed) % 16);
    return block;
}

std::array<std::uint8_t, 64> TextureCheck::referencePixels(const std::uint8_t* block,
                                                           DesktopTextureFormat format) {
    std::array<std::uint8_t, 64> pixels{};
    auto put = [&](int i, std::uint32_t r, std::uint32_t g, std::uint32_t b) {
        pixels[i * 4] = static_cast<std::uint8_t>(b);
        pixels[i * 4 + 1] = static_cast<std::uint8_t>(g);
        pixels[i * 4 + 2] = static_cast<std::uint8_t>(r);
        pixels[i * 4 + 3] = 255;
    };
    if (format == DesktopTextureFormat::bc1) {
        // The bytes are joined low byte first, unlike the big-endian packet fields around the
        // blocks.
        const Rgb c0 = rgb(static_cast<std::uint16_t>(block[0] | block[1] << 8));
        const Rgb c1 = rgb(static_cast<std::uint16_t>(block[2] | block[3] << 8));
        // The four-colour palette whatever the order of the two colours: the fixture never uses
        // the three-colour mode with transparent black.
        const Rgb palette[4] = {c0,
                                c1,
                                {(2 * c0.r + c1.r) / 3, (2 * c0.g + c1.g) / 3, (2 * c0.b + c1.b) / 3},
                                {(c0.r + 2 * c1.r) / 3, (c0.g + 2 * c1.g) / 3, (c0.b + 2 * c1.b) / 3}};
        for (int i = 0; i < 16; ++i) {
            // Each pixel row has one index byte, with the leftmost pixel in its lowest two bits:
            // pixel 6 is bits 4 and 5 of byte 5.
            const int index = (block[4 + i / 4] >> (2 * (i % 4))) & 3;
            put(i, palette[index].r, palette[index].g, palette[index].b);
        }
        return pixels;
    }
    std::uint32_t position = 0;
    if (read(block, position, 7) != 64) {
        for (int i = 0; i < 16; ++i)
            put(i, 0, 0, 0);
        return pixels;
    }
    std::uint32_t endpoints[4][2];
    // Alpha, the fourth channel, has to be read as well to bring the position to the bits behind
    // it, though `put` writes 255 whatever its value.
    for (auto& channel : endpoints) {
        channel[0] = read(block, position, 7);
        channel[1] = read(block, position, 7);
    }
    const std::uint32_t p0 = read(block, position, 1);
    const std::uint32_t p1 = read(block, position, 1);
    // Each endpoint has one extra low bit shared by its four channels, which widens 7 bits to 8:
    // with p0 = 1, a stored 7 becomes 15.
    for (auto& channel : endpoints) {
        channel[0] = channel[0] * 2 + p0;
        channel[1] = channel[1] * 2 + p1;
    }
    for (int i = 0; i < 16; ++i) {
        // The top index bit of pixel 0 is not stored and counts as zero, so its weight is at most
        // 30. Reading 4 bits here would shift every later index.
        const std::uint32_t w = bc7Weights[read(block, position, i == 0 ? 3 : 4)];
        // Adding 32 rounds to nearest. For seed 1, red runs from 15 to 152 and pixel 0 has index
        // 1, weight 4: (60 x 15 + 4 x 152 + 32) / 64 = 24.
        auto mix = [&](int c) { return ((64 - w) * endpoints[c][0] + w * endpoints[c][1] + 32) / 64; };
        put(i, mix(0), mix(1), mix(2));
    }
    return pixels;
}

void TextureCheck::referenceApply(const TileUpdate& update, std::vector<std::uint8_t>& image) {
    if (!update.textureFormat) return;
    const DesktopTextureFormat format = *update.textureFormat;
    const std::int64_t width = update.width;
    const std::int64_t height = update.height;
    if (width < 1 || height < 1 || static_cast<std::int64_t>(image.size()) != width * height * 4)
        throw std::invalid_argument("reference image does not match the update's size");
    const std::int64_t tile = tileBytes(format);
    const std::int64_t block = blockBytes(format);
    const std::int64_t needed = static_cast<std::int64_t>(update.indices.size()) * tile;
    // An empty list passes even without storage, because `runs` then makes no call and the pointer
    // below is not used.
    if (needed > 0 && (!update.storage || update.storage->capacity() < needed))
        throw std::invalid_argument("update storage does not hold its listed tiles");
    // Rounded up, so a partly covered tile at the right edge counts: a width of 132 gives 2
    // columns.
    const std::int64_t columns = (width + 127) / 128;
    TexturePacket::runs(
        update.indices, columns, [&](std::uint16_t first, std::int64_t count, std::int64_t at) {
            // Blocks are found by list position, not by tile number, since the storage holds just
            // the listed tiles. The number of the first tile decides where the run lands in the
            // picture.
            const std::uint8_t* run = update.storage->pointer() + at * tile;
            const std::int64_t left = (first % columns) * 128;
            const std::int64_t top = (first / columns) * 64;
            for (std::int64_t y = 0; y < 16; ++y) {
                for (std::int64_t x = 0; x < 32 * count; ++x) {
                    const auto pixels = referencePixels(run + (y * 32 * count + x) * block, format);
                    for (int i = 0; i < 16; ++i) {
                        const std::int64_t column = left + x * 4 + i % 4;
                        const std::int64_t row = top + y * 4 + i / 4;
                        // Edge tiles are stored whole, so pixels beyond the picture are skipped.
                        // Without this, a column past the width would land in the next row of the
                        // image.
                        if (column >= width || row >= height) continue;
                        std::copy_n(pixels.begin() + i * 4, 4, image.begin() + (row * width + column) * 4);
                    }
                }
            }
        });
}

void TextureCheck::compare(std::span<const std::uint8_t> gpu, std::span<const std::uint8_t> reference,
                           int tolerance) {
    // The loop below indexes both images by the size of the first, so the sizes must agree before
    // it starts.
    if (gpu.size() != reference.size()) throw link::VarnoError("BC readback size mismatch.");
    for (std::size_t i = 0; i < gpu.size(); ++i) {
        // The limit is inclusive: with tolerance 3 a difference of 3 passes and 4 throws.
        if (std::abs(int{gpu[i]} - int{reference[i]}) > tolerance)
            throw link::VarnoError("BC sampler mismatch at byte " + std::to_string(i) + ": " +
                                   std::to_string(gpu[i]) + " / " + std::to_string(reference[i]) + ".");
    }
}

}  // namespace morvane::codec

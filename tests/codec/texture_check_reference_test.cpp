// The processor side of the BC sampling check: its fixture blocks, its block decoding, the
// placement of decoded blocks and the comparison. The GPU side is tested with the GPU tests.

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "codec/texture_check.h"
#include "link/varno_error.h"

namespace morvane::codec {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string failure(const Bytes& gpu, const Bytes& reference, int tolerance) {
    try {
        TextureCheck::compare(gpu, reference, tolerance);
    } catch (const link::VarnoError& error) {
        return error.what();
    }
    return "";
}

// One pixel of a decoded block as (B, G, R, A).
std::array<int, 4> pixel(const std::array<std::uint8_t, 64>& pixels, int i) {
    return {pixels[i * 4], pixels[i * 4 + 1], pixels[i * 4 + 2], pixels[i * 4 + 3]};
}

TEST(TextureCheckReference, Bc1BlocksOfTheFixture) {
    EXPECT_EQ(TextureCheck::referenceBlock(DesktopTextureFormat::bc1, 0),
              (Bytes{0x00, 0xF8, 0xE0, 0x07, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(TextureCheck::referenceBlock(DesktopTextureFormat::bc1, 1),
              (Bytes{0x01, 0xF8, 0xE0, 0x07, 0xB9, 0x79, 0x37, 0x9E}));
    const Bytes block = TextureCheck::referenceBlock(DesktopTextureFormat::bc1, 0);
    const auto pixels = TextureCheck::referencePixels(block.data(), DesktopTextureFormat::bc1);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(pixel(pixels, i), (std::array<int, 4>{0, 0, 255, 255})) << i;
}

TEST(TextureCheckReference, Bc1PaletteDropsTheRemainderAndIgnoresColourOrder) {
    // White and black with indices 0, 1, 2, 3 in the first row.
    const Bytes white = {0xFF, 0xFF, 0x00, 0x00, 0b11100100, 0, 0, 0};
    auto pixels = TextureCheck::referencePixels(white.data(), DesktopTextureFormat::bc1);
    EXPECT_EQ(pixel(pixels, 0), (std::array<int, 4>{255, 255, 255, 255}));
    EXPECT_EQ(pixel(pixels, 1), (std::array<int, 4>{0, 0, 0, 255}));
    EXPECT_EQ(pixel(pixels, 2), (std::array<int, 4>{170, 170, 170, 255}));
    EXPECT_EQ(pixel(pixels, 3), (std::array<int, 4>{85, 85, 85, 255}));
    // Colour 0 below colour 1 still decodes with four colours, never transparent black.
    const Bytes swapped = {0x00, 0x00, 0xFF, 0xFF, 0b11100100, 0, 0, 0};
    pixels = TextureCheck::referencePixels(swapped.data(), DesktopTextureFormat::bc1);
    EXPECT_EQ(pixel(pixels, 2), (std::array<int, 4>{85, 85, 85, 255}));
    EXPECT_EQ(pixel(pixels, 3), (std::array<int, 4>{170, 170, 170, 255}));
    // Red 5 bits 0b10000 widen to 0b10000100, green 6 bits 0b100000 to 0b10000010.
    const Bytes mid = {0x10, 0x84, 0, 0, 0, 0, 0, 0};
    pixels = TextureCheck::referencePixels(mid.data(), DesktopTextureFormat::bc1);
    EXPECT_EQ(pixel(pixels, 5), (std::array<int, 4>{132, 130, 132, 255}));
}

TEST(TextureCheckReference, Bc7BlockOfSeedZeroRunsItsEndpoints) {
    const Bytes block = TextureCheck::referenceBlock(DesktopTextureFormat::bc7, 0);
    ASSERT_EQ(block.size(), 16u);
    EXPECT_EQ(block[0], 0x40);
    const auto pixels = TextureCheck::referencePixels(block.data(), DesktopTextureFormat::bc7);
    EXPECT_EQ(pixel(pixels, 0), (std::array<int, 4>{116, 58, 0, 255}));
    EXPECT_EQ(pixel(pixels, 15), (std::array<int, 4>{34, 208, 126, 255}));
    // Pixel 8 has weight 34: (30 x 0 + 34 x 126 + 32) / 64 = 67.
    EXPECT_EQ(pixels[8 * 4 + 2], 67);
}

TEST(TextureCheckReference, Bc7PBitsAndAnchorOfOtherSeeds) {
    // Seed 3: both p-bits set, the anchor index 3 (weight 13), pixel 1 index 4 (weight 17).
    const Bytes block = TextureCheck::referenceBlock(DesktopTextureFormat::bc7, 3);
    const auto pixels = TextureCheck::referencePixels(block.data(), DesktopTextureFormat::bc7);
    const int red0 = (7 * 3) % 128 * 2 + 1;
    const int red1 = (13 * 3 + 63) % 128 * 2 + 1;
    EXPECT_EQ(pixels[2], ((64 - 13) * red0 + 13 * red1 + 32) / 64);
    EXPECT_EQ(pixels[4 + 2], ((64 - 17) * red0 + 17 * red1 + 32) / 64);
}

TEST(TextureCheckReference, Bc7OtherModesDecodeToOpaqueBlack) {
    for (std::uint8_t first : {0x00, 0x01, 0x20, 0x41, 0x80}) {
        Bytes block = TextureCheck::referenceBlock(DesktopTextureFormat::bc7, 77);
        block[0] = first;  // bits 0 to 6 are the mode field; bit 7 belongs to red
        const auto pixels = TextureCheck::referencePixels(block.data(), DesktopTextureFormat::bc7);
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(pixel(pixels, i), (std::array<int, 4>{0, 0, 0, 255})) << int{first};
    }
}

// A BC1 update whose every stored block is one flat colour numbering its place in the storage.
TileUpdate numberedUpdate(std::int64_t width, std::int64_t height, std::vector<std::uint16_t> indices) {
    auto storage = TileStorage::create(static_cast<std::int64_t>(indices.size()) * 4096);
    for (std::int64_t k = 0; k < static_cast<std::int64_t>(indices.size()) * 512; ++k) {
        std::uint8_t* block = storage->pointer() + k * 8;
        const auto colour = static_cast<std::uint16_t>(k + 1);
        const std::uint8_t bytes[8] = {
            static_cast<std::uint8_t>(colour), static_cast<std::uint8_t>(colour >> 8), 0, 0, 0, 0, 0, 0};
        std::copy_n(bytes, 8, block);
    }
    return TileUpdate(2, width, height, false, std::move(indices), storage, std::nullopt,
                      DesktopTextureFormat::bc1);
}

// The storage block number a decoded pixel came from (its colour minus one).
std::int64_t blockAt(const Bytes& image, std::int64_t width, std::int64_t x, std::int64_t y) {
    const std::uint8_t* p = image.data() + (y * width + x) * 4;
    Bytes probe = {p[0], p[1], p[2], p[3]};
    for (std::int64_t k = 0; k < 65535; ++k) {
        const auto colour = static_cast<std::uint16_t>(k + 1);
        const std::uint8_t bytes[8] = {
            static_cast<std::uint8_t>(colour), static_cast<std::uint8_t>(colour >> 8), 0, 0, 0, 0, 0, 0};
        const auto pixels = TextureCheck::referencePixels(bytes, DesktopTextureFormat::bc1);
        if (std::equal(probe.begin(), probe.end(), pixels.begin())) return k;
    }
    return -1;
}

TEST(TextureCheckReference, ApplyPlacesRunsAsStrips) {
    // Four tile columns: tiles 0 and 1 form one run 64 blocks across, tile 3 a run of its own
    // that starts 2 tile sizes into the storage; tile 2 is untouched.
    const std::int64_t width = 512;
    const std::int64_t height = 64;
    const TileUpdate update = numberedUpdate(width, height, {0, 1, 3});
    Bytes image(width * height * 4, 0xEE);
    TextureCheck::referenceApply(update, image);
    EXPECT_EQ(blockAt(image, width, 0, 0), 0);
    EXPECT_EQ(blockAt(image, width, 128, 0), 32);             // tile 1's first block follows tile 0's row
    EXPECT_EQ(blockAt(image, width, 4, 4), 64 + 1);           // second block row of the strip
    EXPECT_EQ(blockAt(image, width, 255, 63), 15 * 64 + 63);  // last block of the strip
    EXPECT_EQ(blockAt(image, width, 384, 0), 1024);
    EXPECT_EQ(blockAt(image, width, 388, 4), 1024 + 32 + 1);
    EXPECT_EQ(image[(10 * width + 300) * 4], 0xEE);
}

TEST(TextureCheckReference, ApplyClipsAtThePictureEdge) {
    // 132 x 68: the tiles of the second column and row lie mostly outside the picture; tiles 0, 1
    // and tiles 2, 3 are runs of two, each a strip 64 blocks across.
    const std::int64_t width = 132;
    const std::int64_t height = 68;
    const TileUpdate update = numberedUpdate(width, height, {0, 1, 2, 3});
    Bytes image(width * height * 4, 0xEE);
    TextureCheck::referenceApply(update, image);
    EXPECT_EQ(blockAt(image, width, 131, 67), 1024 + 32);  // the corner pixel: tile 3's first block
    EXPECT_EQ(blockAt(image, width, 128, 0), 32);
    EXPECT_EQ(blockAt(image, width, 0, 64), 1024);
}

TEST(TextureCheckReference, ApplyLeavesTheImageAloneWithoutTextureFormat) {
    TileUpdate update = numberedUpdate(128, 64, {0});
    update.textureFormat.reset();
    Bytes image(128 * 64 * 4, 0xEE);
    TextureCheck::referenceApply(update, image);
    EXPECT_EQ(image, Bytes(128 * 64 * 4, 0xEE));
}

TEST(TextureCheckReference, ApplyRefusesMismatchedImagesAndShortStorage) {
    const TileUpdate update = numberedUpdate(128, 64, {0});
    Bytes small(100, 0);
    EXPECT_THROW(TextureCheck::referenceApply(update, small), std::invalid_argument);
    TileUpdate shortStorage = numberedUpdate(256, 64, {0});
    shortStorage.indices = {0, 1};
    Bytes image(256 * 64 * 4, 0);
    EXPECT_THROW(TextureCheck::referenceApply(shortStorage, image), std::invalid_argument);
}

TEST(TextureCheckReference, CompareNamesTheFirstByteBeyondTheTolerance) {
    EXPECT_EQ(failure(Bytes(32768, 1), Bytes(32764, 1), 3), "BC readback size mismatch.");
    EXPECT_EQ(failure({130, 9}, {127, 9}, 3), "");
    EXPECT_EQ(failure({131, 9}, {127, 9}, 3), "BC sampler mismatch at byte 0: 131 / 127.");
    EXPECT_EQ(failure({127, 9, 0}, {127, 12, 4}, 3), "BC sampler mismatch at byte 2: 0 / 4.");
    EXPECT_EQ(failure({127, 10}, {127, 9}, 0), "BC sampler mismatch at byte 1: 10 / 9.");
    EXPECT_EQ(failure({}, {}, 0), "");
}

}  // namespace
}  // namespace morvane::codec

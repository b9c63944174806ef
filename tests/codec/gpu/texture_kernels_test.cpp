// The BC7 and BC1 block encoders of the texture kernels, held against the processor's model of
// them. A full frame through the texture encoder lays the whole padded picture out in block-row
// order, block for block as the kernel wrote it. Flat and two-colour blocks must come out bit for
// bit; on other blocks the GPU may round a last bit differently and so pick another index near a
// boundary, so there the decoded colours must agree within a small tolerance.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "codec/gpu_texture_encoder.h"
#include "codec/texture_check.h"
#include "codec/texture_decoder.h"
#include "tests/codec/gpu/capture_picture.h"
#include "tests/platform/gpu/gpu_test_fixture.h"

namespace morvane::codec {
namespace {

using testing::CapturePicture;

// Largest difference of a decoded channel between the GPU's block and the model's, on blocks
// where the two may choose differently near a boundary.
constexpr int decodedTolerance = 6;

class TextureKernelsTest : public platform::gpu::testing::GpuTest {
  protected:
    // The blocks the kernels write for a full frame of the picture.
    std::vector<std::uint8_t> gpuBlocks(const CapturePicture& picture, DesktopTextureFormat format) {
        GPUTextureEncoder encoder(device);
        const auto encoded = encoder.encode(testing::makeTexture(device, picture), 1, format);
        EXPECT_TRUE(encoded);
        if (!encoded) return {};
        TextureDecoder decoder;
        const TileUpdate update = decoder.decode(encoded->packet);
        EXPECT_TRUE(update.full);
        const std::size_t size = update.indices.size() * static_cast<std::size_t>(tileBytes(format));
        return {update.storage->pointer(), update.storage->pointer() + size};
    }

    struct Agreement {
        std::int64_t blocks = 0;
        std::int64_t identical = 0;
        int largestDifference = 0;
    };

    static Agreement agreement(const std::vector<std::uint8_t>& gpu, const std::vector<std::uint8_t>& model,
                               DesktopTextureFormat format) {
        Agreement result;
        const auto size = static_cast<std::size_t>(blockBytes(format));
        EXPECT_EQ(gpu.size(), model.size());
        for (std::size_t at = 0; at + size <= std::min(gpu.size(), model.size()); at += size) {
            ++result.blocks;
            if (std::equal(gpu.begin() + at, gpu.begin() + at + size, model.begin() + at)) {
                ++result.identical;
                continue;
            }
            const auto a = TextureCheck::referencePixels(gpu.data() + at, format);
            const auto b = TextureCheck::referencePixels(model.data() + at, format);
            for (std::size_t i = 0; i < a.size(); ++i)
                result.largestDifference = std::max(result.largestDifference, std::abs(a[i] - b[i]));
        }
        return result;
    }
};

constexpr DesktopTextureFormat bothFormats[] = {DesktopTextureFormat::bc7, DesktopTextureFormat::bc1};

TEST_F(TextureKernelsTest, FlatAndTwoColourBlocksAreBitExact) {
    std::mt19937 random(7);
    // Every block one colour of its own, including black and white.
    CapturePicture flat(256, 128);
    std::vector<std::uint32_t> colours(64 * 32);
    for (auto& colour : colours)
        colour = testing::randomColour(random);
    colours[0] = 0xFF000000;
    colours[1] = 0xFFFFFFFF;
    flat.fill([&](std::int64_t x, std::int64_t y) { return colours[(y / 4) * 64 + x / 4]; });
    // Every block two colours of its own, well apart, in a random pattern.
    CapturePicture twoColour(256, 128);
    std::vector<std::uint32_t> pairs(64 * 32 * 2);
    for (std::size_t i = 0; i < pairs.size(); i += 2) {
        pairs[i] = testing::randomColour(random);
        pairs[i + 1] = pairs[i] ^ 0x00808080;
    }
    twoColour.fill([&](std::int64_t x, std::int64_t y) {
        const std::size_t block = static_cast<std::size_t>((y / 4) * 64 + x / 4);
        return pairs[block * 2 + (random() % 3 == 0 ? 1 : 0)];
    });
    for (const CapturePicture* picture : {&flat, &twoColour}) {
        for (DesktopTextureFormat format : bothFormats) {
            const auto gpu = gpuBlocks(*picture, format);
            const auto model = picture->referenceBlocks(format);
            const Agreement result = agreement(gpu, model, format);
            EXPECT_EQ(result.identical, result.blocks)
                << name(format) << ", largest decoded difference " << result.largestDifference;
        }
    }
}

TEST_F(TextureKernelsTest, GradientRandomAndEdgeBlocksDecodeAlike) {
    std::mt19937 random(11);
    CapturePicture gradient(256, 128);
    gradient.fill([](std::int64_t x, std::int64_t y) {
        return 0xFF000000u | static_cast<std::uint32_t>(x % 256) << 16 |
               static_cast<std::uint32_t>(y * 2) << 8 | static_cast<std::uint32_t>((x + y) % 256);
    });
    CapturePicture noise(256, 128);
    noise.fill([&](std::int64_t, std::int64_t) { return static_cast<std::uint32_t>(random()); });
    // Not tile-aligned: the blocks beyond the right and bottom edge repeat the last column and row.
    CapturePicture edge(132, 68);
    edge.fill([&](std::int64_t x, std::int64_t y) {
        return 0xFF000000u | static_cast<std::uint32_t>(x * 13 % 256) << 16 |
               static_cast<std::uint32_t>(y * 29 % 256) << 8 | (random() & 0x3F);
    });
    for (const CapturePicture* picture : {&gradient, &noise, &edge}) {
        for (DesktopTextureFormat format : bothFormats) {
            const auto gpu = gpuBlocks(*picture, format);
            const auto model = picture->referenceBlocks(format);
            const Agreement result = agreement(gpu, model, format);
            EXPECT_EQ(result.blocks, picture->tiles() * 512);
            EXPECT_LE(result.largestDifference, decodedTolerance)
                << name(format) << ": " << result.identical << " of " << result.blocks << " blocks identical";
        }
    }
}

// Bit fields of one BC7 block, least significant bit first.
std::uint32_t bits(const std::uint8_t* block, std::uint32_t position, std::uint32_t count) {
    std::uint32_t value = 0;
    for (std::uint32_t i = 0; i < count; ++i)
        value |= static_cast<std::uint32_t>((block[(position + i) / 8] >> ((position + i) % 8)) & 1) << i;
    return value;
}

TEST_F(TextureKernelsTest, BlockFieldsOfTheFormats) {
    // Block 0 white, block 1 black with a white first pixel, block 2 half transparent grey; the rest
    // random with random alpha.
    std::mt19937 random(3);
    CapturePicture picture(128, 64);
    picture.fill([&](std::int64_t x, std::int64_t y) -> std::uint32_t {
        const std::int64_t block = (y / 4) * 32 + x / 4;
        if (block == 0) return 0xFFFFFFFF;
        if (block == 1) return (x % 4 == 0 && y % 4 == 0) ? 0xFFFFFFFF : 0xFF000000;
        if (block == 2) return 0x40808080;
        return static_cast<std::uint32_t>(random());
    });
    const auto bc7 = gpuBlocks(picture, DesktopTextureFormat::bc7);
    ASSERT_EQ(bc7.size(), 512u * 16);
    for (std::size_t b = 0; b < 512; ++b) {
        const std::uint8_t* block = bc7.data() + b * 16;
        ASSERT_EQ(bits(block, 0, 7), 64u) << b;    // mode 6
        ASSERT_EQ(bits(block, 49, 7), 127u) << b;  // alpha endpoints, whatever the picture's alpha
        ASSERT_EQ(bits(block, 56, 7), 127u) << b;
        ASSERT_LT(bits(block, 65, 3), 8u) << b;
    }
    // A flat block: sixteen indices 0, no swap.
    EXPECT_EQ(bits(bc7.data(), 65, 3), 0u);
    for (std::uint32_t i = 1; i < 16; ++i)
        EXPECT_EQ(bits(bc7.data(), 68 + 4 * (i - 1), 4), 0u);
    // Pixel 0 lies at the second endpoint: the endpoints are swapped and the indices inverted, and
    // the block still decodes to white then black.
    const std::uint8_t* swapped = bc7.data() + 16;
    EXPECT_EQ(bits(swapped, 7, 7), 127u);  // red 0 is white
    EXPECT_EQ(bits(swapped, 14, 7), 0u);   // red 1 is black
    EXPECT_EQ(bits(swapped, 65, 3), 0u);
    EXPECT_EQ(bits(swapped, 68, 4), 15u);
    const auto decoded = TextureCheck::referencePixels(swapped, DesktopTextureFormat::bc7);
    EXPECT_EQ(decoded[2], 255);
    EXPECT_EQ(decoded[4 + 2], 0);

    const auto bc1 = gpuBlocks(picture, DesktopTextureFormat::bc1);
    ASSERT_EQ(bc1.size(), 512u * 8);
    for (std::size_t b = 0; b < 512; ++b) {
        const std::uint8_t* block = bc1.data() + b * 8;
        ASSERT_GT(block[0] | block[1] << 8, block[2] | block[3] << 8) << "four-colour mode in block " << b;
    }
    // Flat white: colour 0 is 65535, colour 1 65534, sixteen equal indices.
    EXPECT_EQ(bc1[0] | bc1[1] << 8, 65535);
    EXPECT_EQ(bc1[2] | bc1[3] << 8, 65534);
    const std::uint32_t indices =
        bc1[4] | bc1[5] << 8 | bc1[6] << 16 | static_cast<std::uint32_t>(bc1[7]) << 24;
    EXPECT_EQ(indices, 0u);
}

}  // namespace
}  // namespace morvane::codec

#pragma once

// Captured pictures for the GPU encoder tests: BGRA bytes on the processor, the same picture in a
// texture the encoders read, and the processor's BC encoding of the padded picture as the texture
// kernels should write it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "codec/desktop_texture_format.h"
#include "platform/gpu/device.h"
#include "platform/gpu/texture.h"
#include "tests/codec/gpu/bc_reference_encoder.h"

namespace morvane::codec::testing {

struct CapturePicture {
    std::int64_t width = 0;
    std::int64_t height = 0;
    // B, G, R, A per pixel, rows of width x 4 bytes.
    std::vector<std::uint8_t> bytes;

    CapturePicture(std::int64_t width, std::int64_t height)
        : width(width), height(height), bytes(static_cast<std::size_t>(width * height * 4), 0) {}

    // Pixel word B | G << 8 | R << 16 | A << 24.
    std::uint32_t word(std::int64_t x, std::int64_t y) const {
        const std::uint8_t* p = bytes.data() + (y * width + x) * 4;
        return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    }
    void set(std::int64_t x, std::int64_t y, std::uint32_t word) {
        std::uint8_t* p = bytes.data() + (y * width + x) * 4;
        p[0] = static_cast<std::uint8_t>(word);
        p[1] = static_cast<std::uint8_t>(word >> 8);
        p[2] = static_cast<std::uint8_t>(word >> 16);
        p[3] = static_cast<std::uint8_t>(word >> 24);
    }
    void fill(const std::function<std::uint32_t(std::int64_t, std::int64_t)>& colour) {
        for (std::int64_t y = 0; y < height; ++y)
            for (std::int64_t x = 0; x < width; ++x)
                set(x, y, colour(x, y));
    }
    std::int64_t columns() const { return (width + 127) / 128; }
    std::int64_t rows() const { return (height + 63) / 64; }
    std::int64_t tiles() const { return columns() * rows(); }

    // The 16 colours of the block at block column bx and row by of the padded picture, the last
    // column and row repeated beyond the edge.
    BlockColours block(std::int64_t bx, std::int64_t by) const {
        BlockColours colours;
        for (int i = 0; i < 16; ++i) {
            const std::int64_t x = std::min(bx * 4 + i % 4, width - 1);
            const std::int64_t y = std::min(by * 4 + i / 4, height - 1);
            const std::uint32_t w = word(x, y);
            colours[i] = {static_cast<float>((w >> 16) & 255), static_cast<float>((w >> 8) & 255),
                          static_cast<float>(w & 255)};
        }
        return colours;
    }

    // Every block of the padded picture in block-row order, as the BC kernels would write it.
    std::vector<std::uint8_t> referenceBlocks(DesktopTextureFormat format) const {
        std::vector<std::uint8_t> out;
        for (std::int64_t by = 0; by < rows() * 16; ++by) {
            for (std::int64_t bx = 0; bx < columns() * 32; ++bx) {
                if (format == DesktopTextureFormat::bc7) {
                    const auto b = referenceBc7(block(bx, by));
                    out.insert(out.end(), b.begin(), b.end());
                } else {
                    const auto b = referenceBc1(block(bx, by));
                    out.insert(out.end(), b.begin(), b.end());
                }
            }
        }
        return out;
    }
};

// A random opaque colour word.
inline std::uint32_t randomColour(std::mt19937& random) {
    return 0xFF000000u | (random() & 0xFFFFFF);
}

// A shared BGRA8 texture holding the picture, readable by kernels.
inline std::shared_ptr<platform::gpu::Texture> makeTexture(
    const std::shared_ptr<platform::gpu::Device>& device, const CapturePicture& picture) {
    platform::gpu::TextureDescriptor descriptor;
    descriptor.pixelFormat = platform::gpu::PixelFormat::bgra8Unorm;
    descriptor.width = static_cast<std::uint32_t>(picture.width);
    descriptor.height = static_cast<std::uint32_t>(picture.height);
    descriptor.storageMode = platform::gpu::StorageMode::shared;
    descriptor.usage = platform::gpu::textureUsageShaderRead;
    auto texture = device->makeTexture(descriptor);
    EXPECT_TRUE(texture);
    if (texture) {
        texture->replace({{0, 0, 0}, {descriptor.width, descriptor.height, 1}}, picture.bytes.data(),
                         static_cast<std::size_t>(picture.width * 4));
    }
    return texture;
}

}  // namespace morvane::codec::testing

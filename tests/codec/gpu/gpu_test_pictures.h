#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "codec/native/tile_geometry.h"
#include "platform/gpu/blit_command_encoder.h"
#include "platform/gpu/buffer.h"
#include "platform/gpu/command_buffer.h"
#include "platform/gpu/command_queue.h"
#include "platform/gpu/device.h"
#include "platform/gpu/texture.h"

namespace morvane::codec::testing {

namespace gpu = platform::gpu;

// A picture of pixel words whose 4 x 4 blocks take every palette-block mode: one colour, two,
// three, four, or sixteen different words, with alpha values of all kinds.
inline std::vector<std::uint32_t> mixedPicture(std::int64_t width, std::int64_t height, std::uint32_t seed) {
    const auto hash = [seed](std::uint32_t a, std::uint32_t b) {
        std::uint32_t h = a * 0x9E3779B1u ^ (b + seed) * 0x85EBCA77u;
        h ^= h >> 15;
        h *= 0x2C1B3C6Du;
        return h ^ (h >> 13);
    };
    std::vector<std::uint32_t> picture(static_cast<std::size_t>(width * height));
    for (std::int64_t y = 0; y < height; ++y) {
        for (std::int64_t x = 0; x < width; ++x) {
            const auto bx = static_cast<std::uint32_t>(x / 4);
            const auto by = static_cast<std::uint32_t>(y / 4);
            const std::uint32_t kind = hash(bx, by) % 5;
            const auto pixel = static_cast<std::uint32_t>((y % 4) * 4 + x % 4);
            const std::uint32_t choice = kind == 4 ? pixel : hash(pixel, bx ^ by) % (kind + 1);
            picture[static_cast<std::size_t>(y * width + x)] = hash(bx * 31 + choice, by * 17 + kind);
        }
    }
    return picture;
}

// A BGRA8 texture of the picture, readable by kernels.
inline std::shared_ptr<gpu::Texture> pictureTexture(gpu::Device& device,
                                                    const std::vector<std::uint32_t>& picture,
                                                    std::int64_t width, std::int64_t height) {
    gpu::TextureDescriptor descriptor;
    descriptor.width = static_cast<std::uint32_t>(width);
    descriptor.height = static_cast<std::uint32_t>(height);
    descriptor.usage = gpu::textureUsageShaderRead;
    auto texture = device.makeTexture(descriptor);
    texture->replace({{0, 0, 0}, {descriptor.width, descriptor.height, 1}}, picture.data(),
                     static_cast<std::size_t>(width) * 4);
    return texture;
}

// A private BGRA8 texture that kernels write, as the Viewer's picture.
inline std::shared_ptr<gpu::Texture> outputTexture(gpu::Device& device, std::int64_t width,
                                                   std::int64_t height) {
    gpu::TextureDescriptor descriptor;
    descriptor.width = static_cast<std::uint32_t>(width);
    descriptor.height = static_cast<std::uint32_t>(height);
    descriptor.storageMode = gpu::StorageMode::gpuPrivate;
    descriptor.usage = gpu::textureUsageShaderRead | gpu::textureUsageShaderWrite;
    return device.makeTexture(descriptor);
}

// Appends a copy of the whole texture into a new shared buffer to the command buffer, rows of
// `bytesPerRow` bytes.
inline std::shared_ptr<gpu::Buffer> readBack(gpu::CommandBuffer& command,
                                             const std::shared_ptr<gpu::Texture>& texture,
                                             std::size_t bytesPerRow) {
    const gpu::FormatBlock block = gpu::formatBlock(texture->pixelFormat());
    const std::size_t rows = (texture->height() + block.height - 1) / block.height;
    auto buffer = command.device()->makeBuffer(bytesPerRow * rows);
    auto blit = command.makeBlitCommandEncoder();
    blit->copy(texture, 0, 0, {0, 0, 0}, {texture->width(), texture->height(), 1}, buffer, 0, bytesPerRow,
               bytesPerRow * rows);
    blit->endEncoding();
    return buffer;
}

}  // namespace morvane::codec::testing

#pragma once

#include <cstdint>

#include "platform/gpu/texture.h"

namespace morvane::codec {

// The description of a BGRA8 picture texture of the given size: by default in GPU memory and only
// read by kernels, as the encoders keep their frame copies.
inline platform::gpu::TextureDescriptor pictureTextureDescriptor(
    std::uint32_t width, std::uint32_t height,
    platform::gpu::StorageMode storageMode = platform::gpu::StorageMode::gpuPrivate,
    std::uint32_t usage = platform::gpu::textureUsageShaderRead) {
    platform::gpu::TextureDescriptor descriptor;
    descriptor.pixelFormat = platform::gpu::PixelFormat::bgra8Unorm;
    descriptor.width = width;
    descriptor.height = height;
    descriptor.storageMode = storageMode;
    descriptor.usage = usage;
    return descriptor;
}

}  // namespace morvane::codec

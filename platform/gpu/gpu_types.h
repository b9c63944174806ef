#pragma once

#include <cstdint>

namespace morvane::platform::gpu {

// Where the memory of a buffer or texture lives. Shared and managed memory is reachable by the
// processor (on Vulkan both are host-visible, coherent memory); private memory only by the GPU.
enum class StorageMode { shared, managed, gpuPrivate };

// Picture formats, numbered as the platform that the codec was first written for numbers them, so
// the codec's format values convert without a table.
enum class PixelFormat : std::uint32_t {
    bgra8Unorm = 80,
    bc1Rgba = 130,
    bc7RgbaUnorm = 152,
};

// How kernels may use a texture: read (sampled) and write (a format-less storage image).
enum TextureUsage : std::uint32_t {
    textureUsageShaderRead = 1,
    textureUsageShaderWrite = 2,
};

// The stage a shader function runs in.
enum class ShaderStage { compute, vertex, fragment };

struct Size {
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    std::uint32_t depth = 1;
};

struct Origin {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t z = 0;
};

struct Region {
    Origin origin;
    Size size;
};

// Bytes of one block of the format and the block's width and height in pixels.
struct FormatBlock {
    std::uint32_t bytes;
    std::uint32_t width;
    std::uint32_t height;
};

constexpr FormatBlock formatBlock(PixelFormat format) {
    switch (format) {
        case PixelFormat::bc1Rgba:
            return {8, 4, 4};
        case PixelFormat::bc7RgbaUnorm:
            return {16, 4, 4};
        case PixelFormat::bgra8Unorm:
            break;
    }
    return {4, 1, 1};
}

}  // namespace morvane::platform::gpu

#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace morvane::codec {

// The two BC texture formats of texture block updates; the raw value is the format byte on the wire.
enum class DesktopTextureFormat : std::uint8_t {
    bc1 = 1,
    bc7 = 7,
};

// The picture texture's pixel format, numbered as the GPU layer numbers its formats.
enum class TexturePixelFormat : std::uint32_t {
    bgra8Unorm = 80,
    bc1Rgba = 130,
    bc7RgbaUnorm = 152,
};

// The format for raw values 1 and 7, none for any other byte.
std::optional<DesktopTextureFormat> desktopTextureFormat(std::uint8_t rawValue);

constexpr std::uint8_t rawValue(DesktopTextureFormat format) {
    return static_cast<std::uint8_t>(format);
}
// Bytes of one 4 x 4 block: 8 for BC1, 16 for BC7.
constexpr std::int64_t blockBytes(DesktopTextureFormat format) {
    return format == DesktopTextureFormat::bc1 ? 8 : 16;
}
// Bytes of one tile of 512 blocks: 4096 for BC1, 8192 for BC7.
constexpr std::int64_t tileBytes(DesktopTextureFormat format) {
    return blockBytes(format) * 512;
}
constexpr TexturePixelFormat pixelFormat(DesktopTextureFormat format) {
    return format == DesktopTextureFormat::bc1 ? TexturePixelFormat::bc1Rgba
                                               : TexturePixelFormat::bc7RgbaUnorm;
}
std::string_view name(DesktopTextureFormat format);

}  // namespace morvane::codec

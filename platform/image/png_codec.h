#pragma once

#include "platform/image/rgba_canvas.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace morvane::platform::image {

// What a decoder accepts. The size is checked against the header before any pixel is inflated, and
// chunk sizes are bounded, so a small file can never make the decoder allocate much.
struct PngLimits {
    std::uint32_t maximumWidth = 256;
    std::uint32_t maximumHeight = 256;
    // The largest single chunk, and the most memory kept for ancillary chunks altogether.
    std::size_t maximumChunk = 65'536;
    std::size_t maximumCache = 65'536;
};

struct PngHeader {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// PNG files in and out, over libspng. Only PNG is read: anything without the PNG signature is
// refused. Every failure throws PngError with the library's text.
class PngCodec {
  public:
    static bool hasSignature(std::span<const std::uint8_t> file);

    // Reads the header only and checks its size against the limits.
    static PngHeader header(std::span<const std::uint8_t> file, const PngLimits& limits);

    // Decodes into a premultiplied canvas (transparency chunks applied, no gamma correction).
    static RgbaCanvas decode(std::span<const std::uint8_t> file, const PngLimits& limits);

    // Encodes an 8-bit RGBA file from the canvas, alpha undone as PNG stores it.
    static std::vector<std::uint8_t> encode(const RgbaCanvas& canvas);

    // Encodes an 8-bit RGBA file from straight (not premultiplied) rows of at least width x 4
    // bytes, bytesPerRow apart.
    static std::vector<std::uint8_t> encodeStraightRgba(std::span<const std::uint8_t> pixels,
                                                        std::uint32_t width, std::uint32_t height,
                                                        std::size_t bytesPerRow);
};

}  // namespace morvane::platform::image

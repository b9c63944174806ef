/*
 * Reads and writes PNG files in memory through libspng. Both readers go through openDecoder, which
 * sets the limits and reads the header; header stops there, while decode goes on to inflate the
 * pixels. Encoding converts a canvas to straight alpha and feeds its rows one by one into a buffer
 * that the library grows. Every library code passes through check, and contexts are held by smart
 * pointers, so a throw at any step frees them.
 */
#include "platform/image/png_codec.h"

#include "platform/image/png_error.h"

#include <spng.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace morvane::platform::image {

namespace {

void check(int code) {
    if (code != SPNG_OK) throw PngError(code);
}

// Lets unique_ptr free a context through the library's own function.
struct ContextRelease {
    void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};
using Context = std::unique_ptr<spng_ctx, ContextRelease>;

Context makeContext(int flags) {
    Context context(spng_ctx_new(flags));
    if (!context) throw PngError(SPNG_EMEM);
    return context;
}

constexpr std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// A decoder positioned after the header, whose size has been checked against the limits.
Context openDecoder(std::span<const std::uint8_t> file, const PngLimits& limits, spng_ihdr& header) {
    if (!PngCodec::hasSignature(file)) throw PngError(SPNG_ESIGNATURE);
    Context context = makeContext(0);
    // The limits are set before any of the file is read, so that they already apply to the header
    // and the chunks around it.
    check(spng_set_image_limits(context.get(), limits.maximumWidth, limits.maximumHeight));
    check(spng_set_chunk_limits(context.get(), limits.maximumChunk, limits.maximumCache));
    check(spng_set_png_buffer(context.get(), file.data(), file.size()));
    check(spng_get_ihdr(context.get(), &header));
    // The library enforces the limits while it reads the header; keep the promise here as well.
    if (header.width < 1 || header.width > limits.maximumWidth) throw PngError(SPNG_EUSER_WIDTH);
    if (header.height < 1 || header.height > limits.maximumHeight) throw PngError(SPNG_EUSER_HEIGHT);
    return context;
}

}  // namespace

bool PngCodec::hasSignature(std::span<const std::uint8_t> file) {
    return file.size() >= sizeof signature && std::memcmp(file.data(), signature, sizeof signature) == 0;
}

PngHeader PngCodec::header(std::span<const std::uint8_t> file, const PngLimits& limits) {
    spng_ihdr header{};
    // Only the filled header is wanted; the returned context is freed at the end of this
    // statement.
    openDecoder(file, limits, header);
    return {header.width, header.height};
}

RgbaCanvas PngCodec::decode(std::span<const std::uint8_t> file, const PngLimits& limits) {
    spng_ihdr header{};
    Context context = openDecoder(file, limits, header);
    std::size_t size = 0;
    check(spng_decoded_image_size(context.get(), SPNG_FMT_RGBA8, &size));
    // The canvas assumes tightly packed 4-byte pixels, so the library's size must agree: a 16 x 16
    // picture must give 1024.
    if (size != std::size_t{header.width} * header.height * 4) throw PngError(SPNG_EOVERFLOW);
    std::vector<std::uint8_t> pixels(size);
    check(spng_decode_image(context.get(), pixels.data(), pixels.size(), SPNG_FMT_RGBA8, SPNG_DECODE_TRNS));
    // The library delivers straight alpha; this call multiplies it in.
    return RgbaCanvas::fromStraightRgba(pixels, header.width, header.height, std::size_t{header.width} * 4);
}

std::vector<std::uint8_t> PngCodec::encode(const RgbaCanvas& canvas) {
    // Kept in a local because encodeStraightRgba sees the pixels only through a span.
    const auto straight = canvas.straightRgba();
    return encodeStraightRgba(straight, canvas.width(), canvas.height(), canvas.bytesPerRow());
}

std::vector<std::uint8_t> PngCodec::encodeStraightRgba(std::span<const std::uint8_t> pixels,
                                                       std::uint32_t width, std::uint32_t height,
                                                       std::size_t bytesPerRow) {
    const std::size_t rowBytes = std::size_t{width} * 4;
    // A zero height is ruled out before height - 1 is computed, which would wrap. The last row
    // needs no padding: width 2, height 3 and rows of 12 bytes need 12 x 2 + 8 = 32 bytes.
    if (width == 0 || height == 0 || bytesPerRow < rowBytes ||
        pixels.size() < bytesPerRow * (height - 1) + rowBytes) {
        throw PngError(SPNG_EINVAL);
    }
    Context context = makeContext(SPNG_CTX_ENCODER);
    check(spng_set_option(context.get(), SPNG_ENCODE_TO_BUFFER, 1));
    spng_ihdr header{};
    header.width = width;
    header.height = height;
    header.bit_depth = 8;
    header.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    check(spng_set_ihdr(context.get(), &header));
    // No pixels are passed here: progressive mode only prepares the encoder, and the loop below
    // supplies the rows. They must match the header's layout, 8-bit RGBA, and finalizing completes
    // the file after the last one.
    check(spng_encode_image(context.get(), nullptr, 0, SPNG_FMT_PNG,
                            SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE));
    for (std::uint32_t row = 0; row < height; ++row) {
        // Steps by bytesPerRow but passes only rowBytes, so padding never reaches the file.
        int code = spng_encode_row(context.get(), pixels.data() + std::size_t{row} * bytesPerRow, rowBytes);
        // The last row finishes the image and is reported as the end of it.
        if (code == SPNG_EOI) break;
        check(code);
    }
    std::size_t size = 0;
    int error = 0;
    // The library gives up ownership of this buffer, which came from malloc and so is released
    // with free.
    std::unique_ptr<void, decltype(&std::free)> buffer(spng_get_png_buffer(context.get(), &size, &error),
                                                       &std::free);
    check(error);
    if (!buffer) throw PngError(SPNG_EMEM);
    const auto* bytes = static_cast<const std::uint8_t*>(buffer.get());
    return std::vector<std::uint8_t>(bytes, bytes + size);
}

}  // namespace morvane::platform::image

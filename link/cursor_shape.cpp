/*
 * Builds the pointer image payload on one end and recovers the image from it on the other.
 * fromCursor() and fromData() both check the size and hot spot, then give compact() a step that
 * paints their source over the whole canvas. compact() wraps compactOrThrow() and turns its
 * exceptions into an empty result. The sending path writes the compacted values ahead of the PNG;
 * the receiving path keeps the payload bytes as they came and compacts only the decoded image.
 */
#include "link/cursor_shape.h"

#include "link/big_endian.h"

#include "platform/image/png_codec.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <exception>

namespace morvane::link {

using platform::image::PngCodec;
using platform::image::PngLimits;
using platform::image::RgbaCanvas;

namespace {

// Every bit pattern is accepted, NaN and infinity included, so the results must go through
// headerIsValid() before use.
float readFloat(std::span<const std::uint8_t> bytes) {
    return std::bit_cast<float>(readBigEndian32(bytes.data()));
}

// Narrowing does not push a hot spot past its size: compacted sizes are multiples of 0.5 up to 32,
// which a float holds exactly, and rounding keeps the order of values.
void appendFloat(std::vector<std::uint8_t>& out, double value) {
    appendBigEndian32(out, std::bit_cast<std::uint32_t>(static_cast<float>(value)));
}

// The first pixel of the trimmed box: the hot spot's pixel, kept inside the canvas.
std::optional<std::uint32_t> hotPixel(double hot, std::uint32_t size) {
    const double pixel = std::trunc(hot * CursorShape::scale);
    // NaN would pass through the clamp, and converting it to an integer is undefined.
    if (std::isnan(pixel)) return std::nullopt;
    // A hot spot on the far edge falls one pixel outside: 16 points on a 32-pixel canvas gives 32,
    // clamped to 31. The size must be at least 1, which the caller has checked.
    return static_cast<std::uint32_t>(std::clamp(pixel, 0.0, static_cast<double>(size - 1)));
}

std::optional<CursorImage> compactOrThrow(double width, double height, double hotX, double hotY,
                                          const CursorShape::DrawStep& draw) {
    // Rounding up keeps a partly covered last pixel: 10.3 points is 20.6 pixels, so the canvas
    // gets 21. The range check runs on the doubles, before the casts, so that NaN or a huge size
    // is refused instead of being converted.
    const double canvasWidth = std::ceil(width * CursorShape::scale);
    const double canvasHeight = std::ceil(height * CursorShape::scale);
    const auto inRange = [](double side) { return side >= 1 && side <= CursorShape::maximumCanvas; };
    if (!inRange(canvasWidth) || !inRange(canvasHeight)) return std::nullopt;
    const auto pw = static_cast<std::uint32_t>(canvasWidth);
    const auto ph = static_cast<std::uint32_t>(canvasHeight);

    RgbaCanvas canvas(pw, ph);
    draw(canvas, pw, ph);

    const auto cx = hotPixel(hotX, pw);
    const auto cy = hotPixel(hotY, ph);
    if (!cx || !cy) return std::nullopt;
    // Starting the box at the hot spot's pixel keeps that pixel in the crop and the bounds
    // ordered, so the subtractions below cannot wrap. A fully transparent canvas ends up as a
    // single pixel.
    std::uint32_t minX = *cx, maxX = *cx, minY = *cy, maxY = *cy;
    for (std::uint32_t y = 0; y < ph; ++y) {
        for (std::uint32_t x = 0; x < pw; ++x) {
            if (canvas.alpha(x, y) == 0) continue;
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
            minY = std::min(minY, y);
            maxY = std::max(maxY, y);
        }
    }
    RgbaCanvas result = canvas.crop(minX, minY, maxX - minX + 1, maxY - minY + 1);

    double factor = 1;
    const std::uint32_t longer = std::max(result.width(), result.height());
    if (longer > CursorShape::maximumPixels) {
        // One factor serves both sides to keep the proportions: a 128 by 40 crop gets 0.5 and
        // becomes 64 by 20. A very thin side is held at one pixel, as with 256 by 1, where 0.25
        // would round to 0.
        factor = static_cast<double>(CursorShape::maximumPixels) / longer;
        const auto scaled = [factor](std::uint32_t side) {
            return static_cast<std::uint32_t>(std::max(1.0, std::round(side * factor)));
        };
        RgbaCanvas smaller(scaled(result.width()), scaled(result.height()));
        smaller.draw(result, 0, 0, smaller.width(), smaller.height());
        result = std::move(smaller);
    }

    CursorImage image{std::move(result)};
    image.width = image.image.width() / CursorShape::scale;
    image.height = image.image.height() / CursorShape::scale;
    // The hot spot goes from points to pixels, loses the trimmed margin, is scaled and returns to
    // points: 10 points with minX 4 and factor 0.5 gives (20 - 4) * 0.5 / 2 = 4. The clamp matters
    // when a side was rounded down, since the hot spot uses the unrounded factor.
    image.hotX =
        std::clamp((hotX * CursorShape::scale - minX) * factor / CursorShape::scale, 0.0, image.width);
    image.hotY =
        std::clamp((hotY * CursorShape::scale - minY) * factor / CursorShape::scale, 0.0, image.height);
    return image;
}

}  // namespace

bool CursorShape::headerIsValid(double width, double height, double hotX, double hotY) {
    for (double value : {width, height, hotX, hotY}) {
        if (!std::isfinite(value)) return false;
    }
    return width > 0 && width <= maximumPoints && height > 0 && height <= maximumPoints && hotX >= 0 &&
           hotX <= width && hotY >= 0 && hotY <= height;
}

std::optional<CursorImage> CursorShape::compact(double width, double height, double hotX, double hotY,
                                                const DrawStep& draw) {
    // A canvas that cannot be made or a drawing step that fails gives none, like every other step.
    try {
        return compactOrThrow(width, height, hotX, hotY, draw);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<CursorShape> CursorShape::fromCursor(const CursorImage& cursor) {
    if (!headerIsValid(cursor.width, cursor.height, cursor.hotX, cursor.hotY)) return std::nullopt;
    auto result = compact(cursor.width, cursor.height, cursor.hotX, cursor.hotY,
                          [&cursor](RgbaCanvas& canvas, std::uint32_t width, std::uint32_t height) {
                              canvas.draw(cursor.image, 0, 0, width, height);
                          });
    if (!result) return std::nullopt;
    std::vector<std::uint8_t> png;
    try {
        png = PngCodec::encode(result->image);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (png.empty() || png.size() > maximumPng) return std::nullopt;
    std::vector<std::uint8_t> data;
    data.reserve(headerSize + png.size());
    // This order must match the offsets 0, 4, 8 and 12 that fromData() reads.
    for (double value : {result->width, result->height, result->hotX, result->hotY})
        appendFloat(data, value);
    data.insert(data.end(), png.begin(), png.end());
    return CursorShape(std::move(*result), std::move(data));
}

std::optional<CursorShape> CursorShape::fromData(std::span<const std::uint8_t> data) {
    // The lower bound of 17 bytes keeps the four header reads inside the span and leaves at least
    // one byte for the PNG.
    if (data.size() < minimumPayload || data.size() > maximumPayload) return std::nullopt;
    const double width = readFloat(data.subspan(0, 4));
    const double height = readFloat(data.subspan(4, 4));
    const double hotX = readFloat(data.subspan(8, 4));
    const double hotY = readFloat(data.subspan(12, 4));
    if (!headerIsValid(width, height, hotX, hotY)) return std::nullopt;
    try {
        // Only PNG, at most 256 pixels a side, checked from its header before anything is inflated.
        const PngLimits limits{.maximumWidth = maximumCanvas,
                               .maximumHeight = maximumCanvas,
                               .maximumChunk = maximumPng,
                               .maximumCache = maximumPng};
        const RgbaCanvas decoded = PngCodec::decode(data.subspan(headerSize), limits);
        auto result = compact(width, height, hotX, hotY,
                              [&decoded](RgbaCanvas& canvas, std::uint32_t w, std::uint32_t h) {
                                  // The canvas size comes from the header, so a PNG with other
                                  // dimensions is stretched to fit it.
                                  canvas.draw(decoded, 0, 0, w, h);
                              });
        if (!result) return std::nullopt;
        return CursorShape(std::move(*result), std::vector<std::uint8_t>(data.begin(), data.end()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace morvane::link

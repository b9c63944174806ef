/*
 * Checks the pixel arithmetic of RgbaCanvas: drawing with scaling and clipping, cropping, and
 * conversion to and from straight alpha. The canvas stores premultiplied RGBA, so no colour
 * channel should exceed its alpha, and the expected values follow from that. The helpers at the
 * top write, read and generate pixels directly in the canvas's memory, without going through the
 * code under test.
 */
#include "platform/image/rgba_canvas.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace morvane::platform::image {
namespace {

// Stores the bytes as given, without premultiplying or checking bounds; the caller keeps each
// colour at or below alpha and the position inside the canvas.
void setPixel(RgbaCanvas& canvas, std::uint32_t x, std::uint32_t y, std::uint8_t r, std::uint8_t g,
              std::uint8_t b, std::uint8_t a) {
    auto* pixel = canvas.pixels().data() + y * canvas.bytesPerRow() + x * 4;
    pixel[0] = r;
    pixel[1] = g;
    pixel[2] = b;
    pixel[3] = a;
}

// Returns a copy, so whole pixels can be compared with ==.
std::array<std::uint8_t, 4> pixelAt(const RgbaCanvas& canvas, std::uint32_t x, std::uint32_t y) {
    const auto* pixel = canvas.pixels().data() + y * canvas.bytesPerRow() + x * 4;
    return {pixel[0], pixel[1], pixel[2], pixel[3]};
}

RgbaCanvas patterned(std::uint32_t width, std::uint32_t height) {
    RgbaCanvas canvas(width, height);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // Alpha varies with the position, and each colour is a fraction of it that never
            // exceeds it. At (2, 1) alpha is 74 + 11 = 85, which gives 85, 42, 85, 85.
            auto alpha = static_cast<std::uint8_t>((x * 37 + y * 11) % 256);
            setPixel(canvas, x, y, static_cast<std::uint8_t>(alpha * (x % 3) / 2), alpha / 2,
                     static_cast<std::uint8_t>(alpha * (y % 2)), alpha);
        }
    }
    return canvas;
}

TEST(RgbaCanvas, StartsTransparentAndRefusesEmptyOrHugeSizes) {
    RgbaCanvas canvas(3, 2);
    EXPECT_EQ(canvas.bytesPerRow(), 12u);
    for (auto byte : canvas.pixels())
        EXPECT_EQ(byte, 0);
    EXPECT_THROW(RgbaCanvas(0, 1), std::invalid_argument);
    EXPECT_THROW(RgbaCanvas(1, 0), std::invalid_argument);
    EXPECT_THROW(RgbaCanvas(RgbaCanvas::maximumSide + 1, 1), std::invalid_argument);
}

TEST(RgbaCanvas, DrawingAtTheSameSizeIsAnExactCopy) {
    const RgbaCanvas source = patterned(32, 20);
    RgbaCanvas target(32, 20);
    // The target starts out transparent, so drawing over it must leave the source's bytes
    // unchanged even where they are partly transparent.
    target.draw(source, 0, 0, 32, 20);
    EXPECT_EQ(target, source);
}

TEST(RgbaCanvas, ShrinkingAnOpaqueImageStaysOpaqueAndKeepsAFlatColour) {
    RgbaCanvas source(256, 256);
    for (std::uint32_t y = 0; y < 256; ++y)
        for (std::uint32_t x = 0; x < 256; ++x)
            setPixel(source, x, y, 200, 10, 90, 255);
    RgbaCanvas target(64, 64);
    target.draw(source, 0, 0, 64, 64);
    // ASSERT stops at the first wrong pixel instead of reporting up to 4096 of them.
    for (std::uint32_t y = 0; y < 64; ++y)
        for (std::uint32_t x = 0; x < 64; ++x)
            ASSERT_EQ(pixelAt(target, x, y), (std::array<std::uint8_t, 4>{200, 10, 90, 255}));
}

TEST(RgbaCanvas, EnlargingKeepsColourWithinAlphaAndTransparencyOutside) {
    RgbaCanvas source(2, 1);
    // The second source pixel stays transparent, so the enlarged picture has to fade from opaque
    // white to nothing.
    setPixel(source, 0, 0, 255, 255, 255, 255);
    RgbaCanvas target(8, 4);
    target.draw(source, 0, 0, 8, 4);
    EXPECT_EQ(pixelAt(target, 0, 0)[3], 255);
    EXPECT_EQ(pixelAt(target, 7, 3)[3], 0);
    // Interpolation must keep the premultiplied rule at each pixel, including the blended ones in
    // the middle.
    for (std::size_t i = 0; i < target.pixels().size(); i += 4) {
        for (int c = 0; c < 3; ++c)
            EXPECT_LE(target.pixels()[i + c], target.pixels()[i + 3]);
    }
}

TEST(RgbaCanvas, DrawsSourceOverAndClipsAtTheEdges) {
    RgbaCanvas target(4, 4);
    for (std::uint32_t y = 0; y < 4; ++y)
        for (std::uint32_t x = 0; x < 4; ++x)
            setPixel(target, x, y, 0, 0, 200, 255);
    RgbaCanvas source(2, 2);
    for (std::uint32_t y = 0; y < 2; ++y)
        for (std::uint32_t x = 0; x < 2; ++x)
            setPixel(source, x, y, 100, 0, 0, 128);
    target.draw(source, 3, -1, 2, 2);  // only the pixel (0, 1) of the source lands, at (3, 0)
    // Source-over adds what the source lets through: blue is 200 * (255 - 128) / 255, about 99.6,
    // rounded to 100, and alpha is 128 + 127 = 255.
    EXPECT_EQ(pixelAt(target, 3, 0), (std::array<std::uint8_t, 4>{100, 0, 100, 255}));
    EXPECT_EQ(pixelAt(target, 2, 0), (std::array<std::uint8_t, 4>{0, 0, 200, 255}));
    EXPECT_EQ(pixelAt(target, 3, 1), (std::array<std::uint8_t, 4>{0, 0, 200, 255}));
    // A rectangle wholly outside and one of zero width both draw nothing and do not throw.
    target.draw(source, 10, 10, 2, 2);
    target.draw(source, 0, 0, 0, 5);
    EXPECT_EQ(pixelAt(target, 0, 0), (std::array<std::uint8_t, 4>{0, 0, 200, 255}));
}

TEST(RgbaCanvas, CropsInsideAndRefusesRectanglesOutside) {
    const RgbaCanvas source = patterned(10, 6);
    RgbaCanvas piece = source.crop(7, 2, 3, 4);
    ASSERT_EQ(piece.width(), 3u);
    ASSERT_EQ(piece.height(), 4u);
    EXPECT_EQ(pixelAt(piece, 0, 0), pixelAt(source, 7, 2));
    EXPECT_EQ(pixelAt(piece, 2, 3), pixelAt(source, 9, 5));
    // Columns 8 to 10 would be needed, but the last one is 9.
    EXPECT_THROW(source.crop(8, 0, 3, 1), std::out_of_range);
    EXPECT_THROW(source.crop(0, 6, 1, 1), std::out_of_range);
    EXPECT_THROW(source.crop(0, 0, 0, 1), std::out_of_range);
    // In 32 bits 1 + 0xFFFFFFFF wraps to 0, so a bounds check that simply added the two would let
    // this through.
    EXPECT_THROW(source.crop(1, 1, 0xFFFFFFFFu, 1), std::out_of_range);
}

TEST(RgbaCanvas, PremultipliesStraightPixelsAndUndoesIt) {
    const std::uint8_t straight[] = {255, 128, 0, 128, 9, 9, 9, 0, 1, 2, 3, 255, 0, 0, 0, 0};
    RgbaCanvas canvas = RgbaCanvas::fromStraightRgba(straight, 2, 1, 8);  // second row ignored
    // Each colour is scaled by alpha / 255: 255 becomes 128, and 128 becomes 64.25, rounded to 64.
    EXPECT_EQ(pixelAt(canvas, 0, 0), (std::array<std::uint8_t, 4>{128, 64, 0, 128}));
    // With alpha 0 the colour 9, 9, 9 is lost, so converting back gives 0 rather than 9.
    EXPECT_EQ(pixelAt(canvas, 1, 0), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
    auto back = canvas.straightRgba();
    EXPECT_EQ(back[0], 255);
    EXPECT_EQ(back[3], 128);
    EXPECT_EQ(back[4], 0);
    // One row of two pixels needs 8 bytes; next, a stride of 4 is refused because it holds only
    // one pixel.
    EXPECT_THROW(RgbaCanvas::fromStraightRgba(std::span(straight, 7), 2, 1, 8), std::invalid_argument);
    EXPECT_THROW(RgbaCanvas::fromStraightRgba(straight, 2, 1, 4), std::invalid_argument);
}

}  // namespace
}  // namespace morvane::platform::image

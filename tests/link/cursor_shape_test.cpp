#include "link/cursor_shape.h"

#include "platform/image/png_codec.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <random>

namespace morvane::link {
namespace {

using platform::image::PngCodec;
using platform::image::RgbaCanvas;

void fill(RgbaCanvas& canvas, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1) {
    for (std::uint32_t y = y0; y <= y1; ++y) {
        for (std::uint32_t x = x0; x <= x1; ++x) {
            auto* pixel = canvas.pixels().data() + y * canvas.bytesPerRow() + x * 4;
            pixel[0] = static_cast<std::uint8_t>(x * 7);
            pixel[1] = static_cast<std::uint8_t>(y * 5);
            pixel[2] = 40;
            pixel[3] = 255;
        }
    }
}

void appendFloat(std::vector<std::uint8_t>& out, float value) {
    auto bits = std::bit_cast<std::uint32_t>(value);
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(bits >> shift));
}

std::vector<std::uint8_t> payload(float width, float height, float hotX, float hotY,
                                  const std::vector<std::uint8_t>& image) {
    std::vector<std::uint8_t> data;
    for (float value : {width, height, hotX, hotY})
        appendFloat(data, value);
    data.insert(data.end(), image.begin(), image.end());
    return data;
}

std::vector<std::uint8_t> png(const RgbaCanvas& canvas) {
    return PngCodec::encode(canvas);
}

TEST(CursorShape, TrimsTransparentBordersAroundTheHotSpot) {
    RgbaCanvas source(32, 32);
    fill(source, 4, 2, 19, 29);
    auto shape = CursorShape::fromData(payload(16, 16, 3, 2, png(source)));
    ASSERT_TRUE(shape);
    const CursorImage& cursor = shape->cursor();
    EXPECT_EQ(cursor.image.width(), 16u);
    EXPECT_EQ(cursor.image.height(), 28u);
    EXPECT_EQ(cursor.width, 8);
    EXPECT_EQ(cursor.height, 14);
    EXPECT_EQ(cursor.hotX, 1);
    EXPECT_EQ(cursor.hotY, 1);
    // Same size, so the pixels are the source's own.
    EXPECT_EQ(cursor.image, source.crop(4, 2, 16, 28));
    EXPECT_EQ(shape->data(), payload(16, 16, 3, 2, png(source)));
}

TEST(CursorShape, KeepsTheHotSpotPixelOfATransparentImage) {
    struct Case {
        float hotX, hotY;
        double expectedHotX, expectedHotY;
    };
    // A hot spot on the right or bottom edge starts the box at the last column or row.
    for (const Case& c :
         {Case{3, 2, 0, 0}, Case{16, 16, 0.5, 0.5}, Case{16, 0, 0.5, 0}, Case{0.75, 16, 0.25, 0.5}}) {
        auto shape = CursorShape::fromData(payload(16, 16, c.hotX, c.hotY, png(RgbaCanvas(32, 32))));
        ASSERT_TRUE(shape) << c.hotX << "," << c.hotY;
        EXPECT_EQ(shape->cursor().image.width(), 1u);
        EXPECT_EQ(shape->cursor().image.height(), 1u);
        EXPECT_EQ(shape->cursor().width, 0.5);
        EXPECT_EQ(shape->cursor().height, 0.5);
        EXPECT_EQ(shape->cursor().hotX, c.expectedHotX) << c.hotX;
        EXPECT_EQ(shape->cursor().hotY, c.expectedHotY) << c.hotY;
    }
}

TEST(CursorShape, BoxStartsAtTheEdgeForAnEdgeHotSpot) {
    RgbaCanvas source(32, 32);
    fill(source, 0, 0, 1, 1);  // top-left 2 x 2 pixels
    auto shape = CursorShape::fromData(payload(16, 16, 16, 16, png(source)));
    ASSERT_TRUE(shape);
    EXPECT_EQ(shape->cursor().image.width(), 32u);  // columns 0 ... 31
    EXPECT_EQ(shape->cursor().image.height(), 32u);
    EXPECT_EQ(shape->cursor().hotX, 16);
    EXPECT_EQ(shape->cursor().hotY, 16);
}

TEST(CursorShape, ScalesLargeImagesDownToSixtyFourPixels) {
    RgbaCanvas source(256, 256);
    fill(source, 0, 0, 255, 255);
    auto shape = CursorShape::fromData(payload(128, 128, 64, 32, png(source)));
    ASSERT_TRUE(shape);
    EXPECT_EQ(shape->cursor().image.width(), 64u);
    EXPECT_EQ(shape->cursor().image.height(), 64u);
    EXPECT_EQ(shape->cursor().width, 32);
    EXPECT_EQ(shape->cursor().height, 32);
    EXPECT_EQ(shape->cursor().hotX, 16);
    EXPECT_EQ(shape->cursor().hotY, 8);
    for (std::uint32_t y = 0; y < 64; ++y)
        for (std::uint32_t x = 0; x < 64; ++x)
            ASSERT_EQ(shape->cursor().image.alpha(x, y), 255);

    // A 128 x 128-point header over a smaller PNG resamples it to the header's size first.
    RgbaCanvas small(16, 16);
    fill(small, 0, 0, 15, 15);
    shape = CursorShape::fromData(payload(128, 128, 0, 0, png(small)));
    ASSERT_TRUE(shape);
    EXPECT_EQ(shape->cursor().image.width(), 64u);
}

TEST(CursorShape, ScaledSidesRoundHalvesAwayFromZero) {
    // 60 x 20 points; opaque block of 100 x 30 pixels; 30 x 0.64 = 19.2 gives 19.
    auto image = CursorShape::compact(60, 20, 5, 2.5, [](RgbaCanvas& canvas, std::uint32_t, std::uint32_t) {
        fill(canvas, 10, 5, 109, 34);
    });
    ASSERT_TRUE(image);
    EXPECT_EQ(image->image.width(), 64u);
    EXPECT_EQ(image->image.height(), 19u);
    EXPECT_EQ(image->width, 32);
    EXPECT_EQ(image->height, 9.5);
    EXPECT_EQ(image->hotX, 0);
    EXPECT_EQ(image->hotY, 0);

    // 200 x 1 pixels: 1 x 0.32 rounds to 0 and is raised to 1.
    image = CursorShape::compact(
        100, 1, 0, 0, [](RgbaCanvas& canvas, std::uint32_t, std::uint32_t) { fill(canvas, 0, 0, 199, 0); });
    ASSERT_TRUE(image);
    EXPECT_EQ(image->image.width(), 64u);
    EXPECT_EQ(image->image.height(), 1u);
    // The hot spot stays inside the result.
    image = CursorShape::compact(100, 1, 100, 0.5, [](RgbaCanvas& canvas, std::uint32_t, std::uint32_t) {
        fill(canvas, 0, 0, 199, 0);
    });
    ASSERT_TRUE(image);
    EXPECT_EQ(image->hotX, 32);
    EXPECT_DOUBLE_EQ(image->hotY, 0.16);  // scaled with the image
}

TEST(CursorShape, CompactionRefusesCanvasesOutOfRangeAndFailingDrawSteps) {
    auto nothing = [](RgbaCanvas&, std::uint32_t, std::uint32_t) {};
    EXPECT_FALSE(CursorShape::compact(0, 4, 0, 0, nothing));
    EXPECT_FALSE(CursorShape::compact(128.5, 4, 0, 0, nothing));
    EXPECT_FALSE(CursorShape::compact(std::nan(""), 4, 0, 0, nothing));
    EXPECT_FALSE(CursorShape::compact(4, 4, std::nan(""), 0, nothing));
    EXPECT_TRUE(CursorShape::compact(0.25, 128, 0, 0, nothing));
    EXPECT_FALSE(CursorShape::compact(4, 4, 0, 0, [](RgbaCanvas&, std::uint32_t, std::uint32_t) {
        throw std::runtime_error("drawing failed");
    }));
}

TEST(CursorShape, RefusesHeadersThatBreakTheRules) {
    const auto image = png(RgbaCanvas(32, 32));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    struct Case {
        float width, height, hotX, hotY;
    };
    for (const Case& c : {Case{0, 16, 0, 0}, Case{16, 0, 0, 0}, Case{-1, 16, 0, 0}, Case{16, 16, -0.5f, 0},
                          Case{16, 16, 0, -1}, Case{16, 16, 16.5f, 0}, Case{16, 16, 0, 17},
                          Case{nan, 16, 0, 0}, Case{16, 16, 0, nan}, Case{infinity, 16, 0, 0},
                          Case{16, 16, infinity, 0}, Case{128.5f, 16, 0, 0}, Case{16, 129, 0, 0}}) {
        EXPECT_FALSE(CursorShape::fromData(payload(c.width, c.height, c.hotX, c.hotY, image)))
            << c.width << " " << c.height << " " << c.hotX << " " << c.hotY;
    }
    EXPECT_TRUE(CursorShape::fromData(payload(128, 128, 128, 128, image)));
}

TEST(CursorShape, RefusesPayloadsByLengthAndImage) {
    const auto valid = payload(16, 16, 0, 0, png(RgbaCanvas(32, 32)));
    EXPECT_FALSE(CursorShape::fromData(std::span(valid.data(), 16)));
    EXPECT_FALSE(CursorShape::fromData({}));
    // Bytes after the image's end do not matter; the length rule alone decides up to 65,552.
    auto longest = valid;
    longest.resize(CursorShape::maximumPayload, 0);
    EXPECT_TRUE(CursorShape::fromData(longest));
    longest.push_back(0);
    EXPECT_FALSE(CursorShape::fromData(longest));

    EXPECT_FALSE(CursorShape::fromData(payload(16, 16, 0, 0, png(RgbaCanvas(257, 4)))));
    EXPECT_FALSE(CursorShape::fromData(payload(16, 16, 0, 0, png(RgbaCanvas(4, 257)))));
    EXPECT_TRUE(CursorShape::fromData(payload(16, 16, 0, 0, png(RgbaCanvas(256, 256)))));
    const std::vector<std::uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F',
                                            'I',  'F',  0,    1,    1, 0,  0,   1};
    EXPECT_FALSE(CursorShape::fromData(payload(16, 16, 0, 0, jpeg)));
    EXPECT_FALSE(CursorShape::fromData(payload(16, 16, 0, 0, {0})));
}

TEST(CursorShape, AnyBytesGiveAShapeOrNone) {
    RgbaCanvas source(32, 32);
    fill(source, 3, 3, 20, 25);
    const auto valid = payload(16, 16, 3, 2, png(source));
    std::mt19937 random(7);
    for (int round = 0; round < 3000; ++round) {
        std::vector<std::uint8_t> data;
        if (round % 3 == 0) {
            data.resize(random() % 300);
            for (auto& byte : data)
                byte = static_cast<std::uint8_t>(random());
        } else {
            data = valid;
            int flips = 1 + static_cast<int>(random() % 6);
            for (int i = 0; i < flips; ++i)
                data[random() % data.size()] ^= static_cast<std::uint8_t>(1 + random() % 255);
            if (round % 3 == 2) data.resize(random() % data.size());
        }
        auto shape = CursorShape::fromData(data);
        if (shape) {
            EXPECT_LE(shape->cursor().image.width(), CursorShape::maximumPixels);
            EXPECT_LE(shape->cursor().image.height(), CursorShape::maximumPixels);
        }
    }
}

TEST(CursorShape, EncodesTheCompactedImageAndDecodesItBack) {
    RgbaCanvas pixels(32, 32);
    fill(pixels, 4, 2, 19, 29);
    const CursorImage cursor{pixels, 16, 16, 3, 2};
    auto shape = CursorShape::fromCursor(cursor);
    ASSERT_TRUE(shape);
    EXPECT_EQ(shape->cursor().image.width(), 16u);
    EXPECT_EQ(shape->cursor().image.height(), 28u);
    const auto& data = shape->data();
    ASSERT_GT(data.size(), CursorShape::headerSize);
    // Header: 8 x 14 points, hot spot (1, 1), big-endian floats.
    const std::vector<std::uint8_t> header = {0x41, 0x00, 0, 0, 0x41, 0x60, 0, 0,
                                              0x3F, 0x80, 0, 0, 0x3F, 0x80, 0, 0};
    EXPECT_EQ(std::vector<std::uint8_t>(data.begin(), data.begin() + 16), header);
    auto decoded = CursorShape::fromData(data);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->cursor().image, shape->cursor().image);
    EXPECT_EQ(decoded->cursor().hotX, 1);
    EXPECT_EQ(decoded->cursor().width, 8);

    // A source of another pixel size is resampled to two pixels per point.
    RgbaCanvas small(8, 8);
    fill(small, 0, 0, 7, 7);
    shape = CursorShape::fromCursor(CursorImage{small, 16, 16, 0, 0});
    ASSERT_TRUE(shape);
    EXPECT_EQ(shape->cursor().image.width(), 32u);
    EXPECT_EQ(shape->cursor().width, 16);
}

TEST(CursorShape, EncodingRefusesCursorsThatBreakTheHeaderRules) {
    const RgbaCanvas pixels(4, 4);
    EXPECT_FALSE(CursorShape::fromCursor(CursorImage{pixels, 0, 2, 0, 0}));
    EXPECT_FALSE(CursorShape::fromCursor(CursorImage{pixels, 2, 2, 3, 0}));
    EXPECT_FALSE(CursorShape::fromCursor(CursorImage{pixels, 200, 2, 0, 0}));
    EXPECT_FALSE(CursorShape::fromCursor(CursorImage{pixels, 2, 2, 0, std::nan("")}));
    EXPECT_TRUE(CursorShape::fromCursor(CursorImage{pixels, 2, 2, 2, 2}));
}

}  // namespace
}  // namespace morvane::link

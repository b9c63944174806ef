/*
 * Sends pictures through encoder, packet, decoder and renderer, and compares the screen with what
 * the chosen format should give. The fixture keeps one encoder, one decoder and one reference
 * buffer for a whole test, so the second picture comes out as a partial update on top of the
 * first. For each update the order is encode, expected, then displayAndWait, because the update is
 * moved into the last. A separate test on plain DisplayTest changes formats with hand-built
 * updates.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include <memory>
#include <string>
#include <vector>

#include "codec/desktop_decoder.h"
#include "codec/gpu_block_encoder.h"
#include "codec/gpu_texture_encoder.h"
#include "codec/texture_check.h"
#include "platform/gpu/texture.h"
#include "tests/codec/gpu/gpu_test_pictures.h"
#include "tests/viewer/display/display_test_support.h"

namespace morvane::viewer::display::testing {
namespace {

enum class Format { paletteBlocks, bc7, bc1 };

// GoogleTest puts the result into the test's name, so the names must be unique and free of spaces
// and punctuation; the test body also starts its screenshot names with it.
std::string formatName(const ::testing::TestParamInfo<Format>& info) {
    switch (info.param) {
        case Format::paletteBlocks:
            return "PaletteBlocks";
        case Format::bc7:
            return "BC7";
        case Format::bc1:
            return "BC1";
    }
    return "unknown";
}

// The sending side's GPU encoders make the packets, the Viewer's decoder the updates; what reaches
// the screen must equal the picture (palette blocks are lossless) or the processor's decoding of
// the BC blocks.
class RendererFormatTest : public DisplayTest, public ::testing::WithParamInterface<Format> {
  protected:
    void SetUp() override {
        DisplayTest::SetUp();
        encoderDevice = platform::gpu::Device::systemDefault();
        ASSERT_TRUE(encoderDevice);
        // The picture is as large as the screen, so one picture pixel falls on one screen pixel
        // and no scaling blurs the comparison.
        width = QGuiApplication::primaryScreen()->geometry().width();
        height = QGuiApplication::primaryScreen()->geometry().height();
        if (GetParam() == Format::paletteBlocks) {
            blocks = std::make_unique<codec::GPUBlockEncoder>(encoderDevice);
        } else {
            textures = std::make_unique<codec::GPUTextureEncoder>(encoderDevice);
        }
    }

    void TearDown() override {
        // The encoders go before the device they were built on, and both before the base fixture's
        // teardown.
        blocks.reset();
        textures.reset();
        encoderDevice.reset();
        DisplayTest::TearDown();
    }

    // Lays the picture out row by row before encoding: with a width of 2560, the pixel at x 5, y 2
    // is word 2 * 2560 + 5 = 5125.
    codec::TileUpdate encode(const Picture& picture, std::uint64_t id) {
        std::vector<std::uint32_t> words(static_cast<std::size_t>(width * height));
        for (std::int64_t y = 0; y < height; ++y)
            for (std::int64_t x = 0; x < width; ++x)
                words[static_cast<std::size_t>(y * width + x)] = picture(x, y);
        auto texture = codec::testing::pictureTexture(*encoderDevice, words, width, height);
        std::optional<codec::EncodedTiles> encoded;
        switch (GetParam()) {
            case Format::paletteBlocks:
                encoded = blocks->encode(texture, id);
                break;
            case Format::bc7:
                encoded = textures->encode(texture, id, codec::DesktopTextureFormat::bc7);
                break;
            case Format::bc1:
                encoded = textures->encode(texture, id, codec::DesktopTextureFormat::bc1);
                break;
        }
        EXPECT_TRUE(encoded);
        return decoder.decode(encoded->packet);
    }

    // What the screen must show after the update: the picture, or its BC blocks as the processor
    // decodes them.
    std::function<std::uint32_t(int, int)> expected(const codec::TileUpdate& update, const Picture& picture) {
        if (GetParam() == Format::paletteBlocks) return [picture](int x, int y) { return picture(x, y); };
        // The reference decoding is written over what shown already holds, so a partial update
        // leaves the other tiles as they were; call this once per update, in order. The returned
        // function reads shown when it is called, not a copy.
        codec::TextureCheck::referenceApply(update, shown);
        return [this](int x, int y) {
            const std::uint8_t* p = shown.data() + (static_cast<std::size_t>(y) * width + x) * 4;
            // Bytes 0x10, 0x20, 0x30 give 0x302010; the fourth byte is left out.
            return static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16);
        };
    }

    // Palette blocks share BC7's tolerance; only BC1 has one of its own.
    int tolerance() const {
        return GetParam() == Format::bc1 ? codec::TextureCheck::bc1Tolerance
                                         : codec::TextureCheck::bc7Tolerance;
    }

    std::shared_ptr<platform::gpu::Device> encoderDevice;
    std::unique_ptr<codec::GPUBlockEncoder> blocks;
    std::unique_ptr<codec::GPUTextureEncoder> textures;
    codec::DesktopDecoder decoder;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::vector<std::uint8_t> shown;
};

TEST_P(RendererFormatTest, FullThenPartialUpdatesShowAtOneToOne) {
    shown.assign(static_cast<std::size_t>(width * height * 4), 0);
    makeRenderer().show();
    codec::TileUpdate first = encode(pattern, 1);
    ASSERT_TRUE(first.full);
    auto wanted = expected(first, pattern);
    ASSERT_EQ(displayAndWait(std::move(first)), "");
    // The index 0 is a filler, as formatName reads only the parameter.
    const std::string name = formatName({GetParam(), 0});
    auto difference = screenShows(name + "_full", wanted, tolerance());
    EXPECT_FALSE(difference) << *difference;

    // A square of another colour across four tiles.
    const Picture changed = [](std::int64_t x, std::int64_t y) -> std::uint32_t {
        return x >= 100 && x < 300 && y >= 40 && y < 100 ? 0xFF2080E0u : pattern(x, y);
    };
    codec::TileUpdate second = encode(changed, 2);
    EXPECT_FALSE(second.full);
    // Tiles are 128 x 64, twenty to a row on a screen 2560 wide. The square's x 100 to 299 touches
    // columns 0 to 2 and its y 40 to 99 touches rows 0 and 1; row 1 starts at index 20, which
    // gives these six tiles.
    EXPECT_EQ(second.indices, (std::vector<std::uint16_t>{0, 1, 2, 20, 21, 22}));
    wanted = expected(second, changed);
    ASSERT_EQ(displayAndWait(std::move(second)), "");
    difference = screenShows(name + "_partial", wanted, tolerance());
    EXPECT_FALSE(difference) << *difference;
    EXPECT_EQ(renderer->renderedFrames(), 2);
}

INSTANTIATE_TEST_SUITE_P(Formats, RendererFormatTest,
                         ::testing::Values(Format::paletteBlocks, Format::bc7, Format::bc1), formatName);

// An update of another format that is not full cannot start a texture; a full one replaces it.
TEST_F(DisplayTest, AnotherFormatNeedsAFullUpdate) {
    makeRenderer().show();
    ASSERT_EQ(displayAndWait(rawUpdate(1, 256, 128, true, {}, pattern)), "");
    auto bc = rawUpdate(2, 256, 128, false, {0}, pattern);
    bc.textureFormat = codec::DesktopTextureFormat::bc7;
    // Not moved, so the same update can be made full below and sent again under the same id.
    EXPECT_EQ(displayAndWait(bc), "A new display needs a full tile baseline.");
    // The refusal leaves the raw picture's texture in place.
    EXPECT_EQ(renderer->texture()->pixelFormat(), platform::gpu::PixelFormat::bgra8Unorm);
    bc.full = true;
    bc.indices = {0, 1};
    EXPECT_EQ(displayAndWait(bc), "");
    EXPECT_EQ(renderer->texture()->pixelFormat(), platform::gpu::PixelFormat::bc7RgbaUnorm);
}

}  // namespace
}  // namespace morvane::viewer::display::testing

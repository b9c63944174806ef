/*
 * Runs the BC sampling check on the real GPU, then with devices and shader texts altered so that
 * it has to fail with a known message. The check takes its shader as text, so a test plants a
 * fault by editing that text before handing it over. The remaining tests call `render` directly
 * with a one-tile update and a texture slot that the caller keeps between calls.
 */
#include "codec/texture_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/texture_shader.h"
#include "platform/gpu/device.h"
#include "platform/gpu/texture.h"
#include "tests/platform/gpu/gpu_test_fixture.h"

namespace morvane::codec {
namespace {

namespace gpu = platform::gpu;
using TextureCheckTest = gpu::testing::GpuTest;

// Replaces the first match only. A missing match is reported, since the test would otherwise run
// the unaltered shader, and the text is returned as it is, because replacing at npos would throw.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// When the check passes, its success text is returned, so a fault that goes unnoticed still fails
// the caller's comparison.
std::string failure(const std::shared_ptr<gpu::Device>& device, std::string_view source) {
    try {
        return TextureCheck::runDecoder(device, source);
    } catch (const std::exception& error) {
        return error.what();
    }
}

// A full one-tile BC update of the fixture's blocks, as the decoder would make it.
TileUpdate fixtureUpdate(DesktopTextureFormat format) {
    auto storage = TileStorage::create(tileBytes(format));
    // One 128 x 64 tile is 32 * 16 = 512 blocks, each made from its own index as seed.
    for (std::uint32_t seed = 0; seed < 512; ++seed) {
        const auto block = TextureCheck::referenceBlock(format, seed);
        std::copy(block.begin(), block.end(), storage->pointer() + seed * blockBytes(format));
    }
    return TileUpdate(1, 128, 64, true, {0}, storage, std::nullopt, format);
}

TEST_F(TextureCheckTest, PassesOnThisGpu) {
    // Called without a device, the check picks one itself, and the expected text requires it to
    // have the same name as the fixture's.
    EXPECT_EQ(TextureCheck::runDecoder(), "BC7/BC1 hardware sampling passed on " + device->name() +
                                              "; native texture upload and format switching.");
}

TEST_F(TextureCheckTest, GpuWithoutBcSupportFailsAtOnce) {
    auto options = validatedOptions();
    options.disableBCTextures = true;
    const auto lesser = gpu::Device::create(options);
    ASSERT_TRUE(lesser);
    EXPECT_EQ(failure(lesser, TextureShader::source()), "This GPU does not support BC texture sampling.");
    // A null device gives the same message as one without BC support.
    EXPECT_EQ(failure(nullptr, TextureShader::source()), "This GPU does not support BC texture sampling.");
}

TEST_F(TextureCheckTest, FaultySamplingKernelFails) {
    const std::string source(TextureShader::source());
    // One step too much red in every pixel: BC7 allows no difference at all. Byte 2 is pixel 0's
    // red, 0 in the reference (seed 0's red endpoint 0 with index 0).
    const auto brighter =
        replaced(source, "vec4(texelFetch(bcTexture, p, 0).rgb, 1.0)",
                 "vec4(texelFetch(bcTexture, p, 0).rgb + vec3(1.0 / 255.0, 0.0, 0.0), 1.0)");
    EXPECT_EQ(failure(device, brighter), "BC sampler mismatch at byte 2: 1 / 0.");
    // Red and blue exchanged.
    const auto swapped = replaced(source, "vec4(texelFetch(bcTexture, p, 0).rgb, 1.0)",
                                  "vec4(texelFetch(bcTexture, p, 0).bgr, 1.0)");
    // Byte 0 is pixel 0's blue. After the exchange it carries the red value 0, where the reference
    // has blue 116.
    EXPECT_EQ(failure(device, swapped), "BC sampler mismatch at byte 0: 0 / 116.");
    // A text without the sampling kernel.
    const auto missing = replaced(source, "MORVANE_KERNEL_sample_texture", "MORVANE_KERNEL_sample_nothing");
    // The renamed marker leaves no kernel under the expected name, so the check fails while being
    // set up, before any pixel is compared.
    EXPECT_EQ(failure(device, missing), "Could not create BC sample check.");
}

TEST_F(TextureCheckTest, RenderSamplesTheBlocksAndKeepsAFittingTexture) {
    std::shared_ptr<gpu::Texture> slot;
    const TileUpdate bc7 = fixtureUpdate(DesktopTextureFormat::bc7);
    auto image = TextureCheck::render(bc7, device, slot);
    ASSERT_TRUE(slot);
    EXPECT_EQ(slot->pixelFormat(), gpu::PixelFormat::bc7RgbaUnorm);
    std::vector<std::uint8_t> reference(128 * 64 * 4, 0);
    TextureCheck::referenceApply(bc7, reference);
    EXPECT_NO_THROW(TextureCheck::compare(image, reference, 0));

    // Holding a second reference keeps the BC7 texture alive after the slot is refilled, so a new
    // texture cannot reuse its address and the pointer comparisons below are reliable.
    const auto kept = slot;
    TextureCheck::render(bc7, device, slot);
    EXPECT_EQ(slot, kept);

    // The BC1 pass finds the BC7 texture and puts a BC1 one of the same size in its place.
    const TileUpdate bc1 = fixtureUpdate(DesktopTextureFormat::bc1);
    image = TextureCheck::render(bc1, device, slot);
    ASSERT_TRUE(slot);
    EXPECT_NE(slot, kept);
    EXPECT_EQ(slot->pixelFormat(), gpu::PixelFormat::bc1Rgba);
    EXPECT_EQ(slot->width(), 128u);
    // Cleared so that no BC7 pixels from the earlier comparison can remain in the BC1 reference.
    std::fill(reference.begin(), reference.end(), 0);
    TextureCheck::referenceApply(bc1, reference);
    EXPECT_NO_THROW(TextureCheck::compare(image, reference, TextureCheck::bc1Tolerance));
    for (std::size_t i = 3; i < image.size(); i += 4)
        ASSERT_EQ(image[i], 255) << i;
}

TEST_F(TextureCheckTest, RenderWithoutTextureFormatIsRefused) {
    TileUpdate update = fixtureUpdate(DesktopTextureFormat::bc7);
    update.textureFormat.reset();
    std::shared_ptr<gpu::Texture> slot;
    try {
        TextureCheck::render(update, device, slot);
        ADD_FAILURE() << "rendered";
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "Missing BC check device.");
    }
    // The slot is still empty, so the refusal comes before a texture is stored in it.
    EXPECT_FALSE(slot);
}

}  // namespace
}  // namespace morvane::codec

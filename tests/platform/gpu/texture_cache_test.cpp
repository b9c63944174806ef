/*
 * Maps the memory of a pixel buffer as a texture and checks that a kernel sees exactly the pixels
 * the processor wrote. The tests paint a buffer under a write lock, make a texture from it through
 * the cache, and read that texture back on the GPU. Locking ties the steps together: a live
 * texture holds a read lock, so it must be dropped before the buffer can be painted again.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/gpu/compute_command_encoder.h"
#include "platform/gpu/texture_cache.h"
#include "platform/image/pixel_buffer.h"
#include "tests/platform/gpu/gpu_test_fixture.h"
#include "tests/platform/gpu/gpu_test_helpers.h"

namespace morvane::platform::gpu {
namespace {

using namespace testing;
using image::PixelBuffer;

class TextureCacheTest : public GpuTest {
  protected:
    // Runs the read_picture kernel over the texture and returns its pixels as packed words without
    // row padding, which is the layout expected() builds.
    std::vector<std::uint32_t> read(const std::shared_ptr<Texture>& texture) {
        // Widening the width first makes the product a std::size_t rather than a 32-bit value.
        auto target = device->makeBuffer(std::size_t{texture->width()} * texture->height() * 4);
        auto command = device->makeCommandQueue()->makeCommandBuffer();
        auto pass = command->makeComputeCommandEncoder();
        pass->setComputePipelineState(testPipeline(*device, "read_picture"));
        pass->setTexture(texture, 0);
        pass->setBuffer(target, 0, 0);
        // Rounds up to whole 8 by 8 groups: 260 by 132 gives 33 by 17 groups, or 264 by 136
        // invocations. The kernel returns early for those outside the picture.
        pass->dispatchThreadgroups({(texture->width() + 7) / 8, (texture->height() + 7) / 8, 1}, {8, 8, 1});
        pass->endEncoding();
        finish(*command);
        const auto* words = static_cast<const std::uint32_t*>(target->contents());
        return {words, words + texture->width() * texture->height()};
    }

    // Gives each pixel a word made from its position; a failed lock ends only this function, not
    // the calling test.
    static void paint(PixelBuffer& pixels, std::uint32_t salt) {
        ASSERT_TRUE(pixels.lock(PixelBuffer::Access::readWrite));
        for (std::int64_t y = 0; y < pixels.height(); ++y) {
            for (std::int64_t x = 0; x < pixels.width(); ++x) {
                // Widths here stay below 1000, so no two pixels share a word: x 2 in row 1 gives
                // 1002 before the salt.
                const auto word = static_cast<std::uint32_t>(y * 1000 + x) ^ salt;
                std::memcpy(pixels.baseAddress() + y * pixels.bytesPerRow() + x * 4, &word, 4);
            }
        }
        pixels.unlock(PixelBuffer::Access::readWrite);
    }

    static std::vector<std::uint32_t> expected(std::int64_t width, std::int64_t height, std::uint32_t salt) {
        std::vector<std::uint32_t> words;
        for (std::int64_t y = 0; y < height; ++y) {
            for (std::int64_t x = 0; x < width; ++x)
                words.push_back(static_cast<std::uint32_t>(y * 1000 + x) ^ salt);
        }
        return words;
    }
};

TEST_F(TextureCacheTest, KernelsReadThePixelBuffersOwnPixels) {
    // Rows with padding, and a height whose bytes end inside a page.
    for (std::int64_t bytesPerRow : {std::int64_t{260 * 4}, std::int64_t{300 * 4}}) {
        // The first stride, 1040, is exactly 260 pixels; the second, 1200, leaves 160 bytes of
        // padding in each row.
        auto pixels = PixelBuffer::create(260, 132, PixelBuffer::Format::bgra32, bytesPerRow);
        paint(*pixels, 0);
        TextureCache cache(device);
        auto texture = cache.makeTexture(pixels, PixelFormat::bgra8Unorm, 260, 132, 0);
        ASSERT_TRUE(texture);
        EXPECT_EQ(read(texture), expected(260, 132, 0));
        // The texture holds a read lock for as long as it lives, so no producer writes meanwhile.
        EXPECT_FALSE(pixels->lock(PixelBuffer::Access::readWrite));
        // Without this reset the write lock inside paint() would be refused.
        texture.reset();
        paint(*pixels, 0xFF00FF00u);
        texture = cache.makeTexture(pixels, PixelFormat::bgra8Unorm, 260, 132, 0);
        EXPECT_EQ(read(texture), expected(260, 132, 0xFF00FF00u));
        texture.reset();
        EXPECT_TRUE(pixels->lock(PixelBuffer::Access::readWrite)) << "the texture let its lock go";
        pixels->unlock(PixelBuffer::Access::readWrite);
    }
}

TEST_F(TextureCacheTest, MapsOnlyBGRAPixelBuffersWithPixels) {
    TextureCache cache(device);
    auto bgra = PixelBuffer::create(64, 32);
    auto rgba = PixelBuffer::create(64, 32, PixelBuffer::Format::rgba32);
    auto empty = PixelBuffer::wrap(nullptr, 64, 32, 256, PixelBuffer::Format::bgra32);
    // Five refusals, each with one thing wrong: the buffer's format, the texture's format, a last
    // argument of 1, a width of 65 over 64 pixels, and a buffer without memory.
    EXPECT_FALSE(cache.makeTexture(rgba, PixelFormat::bgra8Unorm, 64, 32, 0));
    EXPECT_FALSE(cache.makeTexture(bgra, PixelFormat::bc7RgbaUnorm, 64, 32, 0));
    EXPECT_FALSE(cache.makeTexture(bgra, PixelFormat::bgra8Unorm, 64, 32, 1));
    EXPECT_FALSE(cache.makeTexture(bgra, PixelFormat::bgra8Unorm, 65, 32, 0));
    EXPECT_FALSE(cache.makeTexture(empty, PixelFormat::bgra8Unorm, 64, 32, 0));
    EXPECT_TRUE(empty->lock()) << "a refused mapping keeps no lock";
    empty->unlock();
    ASSERT_TRUE(bgra->lock(PixelBuffer::Access::readWrite));
    EXPECT_FALSE(cache.makeTexture(bgra, PixelFormat::bgra8Unorm, 64, 32, 0)) << "a writer holds it";
    bgra->unlock(PixelBuffer::Access::readWrite);
    // The same call as the one refused above now succeeds, so the writer's lock was the only
    // obstacle.
    EXPECT_TRUE(cache.makeTexture(bgra, PixelFormat::bgra8Unorm, 64, 32, 0));
}

}  // namespace
}  // namespace morvane::platform::gpu

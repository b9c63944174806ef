/*
 * Moves known words into textures and back by each available route: a storage-image kernel, a
 * sampling kernel, a blit, and a direct write from the processor. The helpers fill() and sample()
 * only encode into the caller's command buffer, so nothing has run until the test commits it and
 * waits. Buffers returned by sample() may be compared only after that wait. Other tests check
 * which textures and copies are refused, with a null texture or a GpuError.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/gpu/blit_command_encoder.h"
#include "platform/gpu/compute_command_encoder.h"
#include "platform/gpu/gpu_error.h"
#include "tests/platform/gpu/gpu_test_fixture.h"
#include "tests/platform/gpu/gpu_test_helpers.h"

namespace morvane::platform::gpu {
namespace {

using namespace testing;

// The multiplier is odd, so distinct indices give distinct words modulo 2^32, and the salt keeps
// them distinct while telling patterns apart. Index 0 gives the salt itself; index 1 with salt 5
// gives 0x9E3779B4.
std::vector<std::uint32_t> pattern(std::uint32_t width, std::uint32_t height, std::uint32_t salt) {
    std::vector<std::uint32_t> words(width * height);
    for (std::uint32_t i = 0; i < words.size(); ++i)
        words[i] = (i * 2654435761u) ^ salt;
    return words;
}

class TextureTest : public GpuTest {
  protected:
    // Writes the words into a picture with a kernel (the storage-image path).
    void fill(CommandBuffer& command, const std::shared_ptr<Texture>& picture,
              const std::vector<std::uint32_t>& words) {
        // This handle goes out of scope before the caller commits, so the tests rely on the
        // encoded work keeping the buffer alive.
        auto source = device->makeBuffer(words.size() * 4);
        std::memcpy(source->contents(), words.data(), words.size() * 4);
        auto pass = command.makeComputeCommandEncoder();
        pass->setComputePipelineState(testPipeline(*device, "fill_picture"));
        pass->setBuffer(source, 0, 0);
        pass->setTexture(picture, 0);
        // Partial groups at the right and bottom edges are rounded up: 37 by 19 pixels need 5 by 3
        // groups, and the kernel skips positions outside the picture.
        pass->dispatchThreadgroups({(picture->width() + 7) / 8, (picture->height() + 7) / 8, 1}, {8, 8, 1});
        pass->endEncoding();
    }

    // Reads the picture back with a kernel (the sampled path).
    std::shared_ptr<Buffer> sample(CommandBuffer& command, const std::shared_ptr<Texture>& picture) {
        auto target = device->makeBuffer(std::size_t{picture->width()} * picture->height() * 4);
        auto pass = command.makeComputeCommandEncoder();
        pass->setComputePipelineState(testPipeline(*device, "read_picture"));
        pass->setTexture(picture, 0);
        pass->setBuffer(target, 0, 0);
        pass->dispatchThreadgroups({(picture->width() + 7) / 8, (picture->height() + 7) / 8, 1}, {8, 8, 1});
        pass->endEncoding();
        // The buffer holds the picture only once the command has completed.
        return target;
    }

    // Copies the whole buffer out as 32-bit words; length() counts bytes, hence the division by 4.
    static std::vector<std::uint32_t> words(const Buffer& buffer) {
        const auto* data = static_cast<const std::uint32_t*>(buffer.contents());
        return {data, data + buffer.length() / 4};
    }
};

// Neither side is a multiple of the group size of 8, so the partial groups at the edges are tested
// too. One command buffer writes the picture and then reads it by two routes, so the later passes
// depend on the first.
TEST_F(TextureTest, KernelsWriteAndReadBGRAPicturesExactly) {
    const auto picture =
        device->makeTexture(bgraDescriptor(37, 19, textureUsageShaderRead | textureUsageShaderWrite));
    ASSERT_TRUE(picture);
    const auto expected = pattern(37, 19, 0);
    auto command = device->makeCommandQueue()->makeCommandBuffer();
    fill(*command, picture, expected);
    auto sampled = sample(*command, picture);
    auto copied = device->makeBuffer(37 * 19 * 4);
    auto blit = command->makeBlitCommandEncoder();
    // The tightly packed copy has rows of 148 bytes and 2812 bytes in all.
    blit->copy(picture, 0, 0, {0, 0, 0}, {37, 19, 1}, copied, 0, 37 * 4, 37 * 19 * 4);
    blit->endEncoding();
    finish(*command);
    EXPECT_EQ(words(*sampled), expected);
    EXPECT_EQ(words(*copied), expected);
}

TEST_F(TextureTest, LayoutsFollowTheOrderOfCommits) {
    // Written, read, rewritten and read again across command buffers that are all pending at
    // once: every step must see the one before it.
    const auto picture =
        device->makeTexture(bgraDescriptor(64, 64, textureUsageShaderRead | textureUsageShaderWrite));
    auto queue = device->makeCommandQueue();
    std::vector<std::shared_ptr<CommandBuffer>> commands;
    std::vector<std::shared_ptr<Buffer>> reads;
    // Each round uses its own number as the salt, so a read that ran too early or too late would
    // show another round's pattern.
    for (std::uint32_t round = 0; round < 3; ++round) {
        auto write = queue->makeCommandBuffer();
        fill(*write, picture, pattern(64, 64, round));
        // The read is encoded while the write is still uncommitted, so what the picture will hold
        // by then is not yet settled; the commits below set the order.
        auto read = queue->makeCommandBuffer();
        reads.push_back(sample(*read, picture));
        write->commit();
        read->commit();
        commands.insert(commands.end(), {write, read});
    }
    // The buffers are already committed, so this loop only waits; finish() would commit them a
    // second time.
    for (auto& command : commands)
        command->waitUntilCompleted();
    for (std::uint32_t round = 0; round < 3; ++round)
        EXPECT_EQ(words(*reads[round]), pattern(64, 64, round));
}

TEST_F(TextureTest, ProcessorWritesReachSharedTexturesOnly) {
    const auto shared =
        device->makeTexture(bgraDescriptor(16, 8, textureUsageShaderRead, StorageMode::shared));
    const auto expected = pattern(16, 8, 5);
    shared->replace({{0, 0, 0}, {16, 8, 1}}, expected.data(), 16 * 4);
    auto command = device->makeCommandQueue()->makeCommandBuffer();
    auto sampled = sample(*command, shared);
    finish(*command);
    EXPECT_EQ(words(*sampled), expected);

    // The descriptor helper defaults to private storage, which the processor cannot write through
    // replace().
    const auto hidden = device->makeTexture(bgraDescriptor(16, 8, textureUsageShaderRead));
    EXPECT_THROW(hidden->replace({{0, 0, 0}, {16, 8, 1}}, expected.data(), 16 * 4), GpuError);
    // Starting at x 8 with a width of 16 would end at 24, beyond the 16 pixels of the texture.
    EXPECT_THROW(shared->replace({{8, 0, 0}, {16, 8, 1}}, expected.data(), 16 * 4), GpuError);
}

TEST_F(TextureTest, MakesOnlyTexturesTheDeviceCanUse) {
    TextureDescriptor bc7 = bgraDescriptor(1000, 600, textureUsageShaderRead);
    bc7.pixelFormat = PixelFormat::bc7RgbaUnorm;
    EXPECT_TRUE(device->makeTexture(bc7));
    TextureDescriptor writableBC = bc7;
    // Block-compressed formats are accepted for reading, but adding shader writes makes the same
    // descriptor unusable.
    writableBC.usage |= textureUsageShaderWrite;
    EXPECT_FALSE(device->makeTexture(writableBC));
    // Sizes are refused at both ends: a zero width here, and one pixel above the device's own
    // limit next.
    EXPECT_FALSE(device->makeTexture(bgraDescriptor(0, 4, textureUsageShaderRead)));
    EXPECT_FALSE(device->makeTexture(
        bgraDescriptor(device->limits().maxTextureDimension + 1, 4, textureUsageShaderRead)));

    DeviceOptions options = validatedOptions();
    options.disableBCTextures = true;
    auto withoutBC = Device::create(options);
    ASSERT_TRUE(withoutBC);
    EXPECT_FALSE(withoutBC->supportsBCTextureCompression());
    // The descriptor that worked on the default device is refused here, while plain BGRA still
    // works, so the option affects only the compressed formats.
    EXPECT_FALSE(withoutBC->makeTexture(bc7));
    EXPECT_TRUE(withoutBC->makeTexture(bgraDescriptor(4, 4, textureUsageShaderRead)));
}

TEST_F(TextureTest, CopiesOfCompressedTexturesCoverWholeBlocks) {
    TextureDescriptor descriptor = bgraDescriptor(1000, 600, textureUsageShaderRead);
    descriptor.pixelFormat = PixelFormat::bc1Rgba;
    auto texture = device->makeTexture(descriptor);
    // BC1 packs 4 by 4 pixels into 8 bytes, so 1000 by 600 pixels make 250 by 150 blocks, 300000
    // bytes in all.
    auto blocks = device->makeBuffer(250 * 150 * 8);
    auto command = device->makeCommandQueue()->makeCommandBuffer();
    auto blit = command->makeBlitCommandEncoder();
    // The refused copies are, in order: a width of half a block, an origin inside a block, a
    // buffer offset that is not a multiple of 8, rows of 2008 bytes that overrun the buffer, and a
    // height beyond the texture.
    EXPECT_THROW(blit->copy(blocks, 0, 250 * 8, 0, {2, 4, 1}, texture, 0, 0, {0, 0, 0}), GpuError);
    EXPECT_THROW(blit->copy(blocks, 0, 250 * 8, 0, {4, 4, 1}, texture, 0, 0, {2, 0, 0}), GpuError);
    EXPECT_THROW(blit->copy(blocks, 4, 250 * 8, 0, {4, 4, 1}, texture, 0, 0, {0, 0, 0}), GpuError);
    EXPECT_THROW(blit->copy(blocks, 0, 251 * 8, 0, {1000, 600, 1}, texture, 0, 0, {0, 0, 0}), GpuError);
    EXPECT_THROW(blit->copy(blocks, 0, 250 * 8, 0, {1000, 604, 1}, texture, 0, 0, {0, 0, 0}), GpuError);
    // Encoded on the same encoder, so the refusals before it must have left the encoder usable.
    // The blocks themselves are not compared; the copy must just finish without an error or a
    // validation message.
    blit->copy(blocks, 0, 250 * 8, 0, {1000, 600, 1}, texture, 0, 0, {0, 0, 0});
    blit->endEncoding();
    finish(*command);
}

}  // namespace
}  // namespace morvane::platform::gpu

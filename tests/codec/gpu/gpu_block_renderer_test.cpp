/*
 * Pins down what GPUBlockRenderer accepts while it records: the length of the tile table, how far
 * its words may reach into the input, and which devices and shader texts it can be built with. It
 * also follows how large inputs are staged in private GPU memory. refusal() records an encode in
 * the fixture's one command buffer and returns the error text; only the staging test commits that
 * buffer, as the others need just the verdict of encode().
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/gpu_block_renderer.h"
#include "codec/gpu_shader.h"
#include "link/varno_error.h"
#include "platform/gpu/gpu_error.h"
#include "tests/codec/gpu/gpu_test_pictures.h"
#include "tests/platform/gpu/gpu_test_fixture.h"

namespace morvane::codec {
namespace {

using namespace testing;

// Gives each test a 256 x 128 output texture and one open command buffer, into which its encodes
// are recorded one after the other.
class BlockRendererTest : public platform::gpu::testing::GpuTest {
  protected:
    void SetUp() override {
        GpuTest::SetUp();
        picture = outputTexture(*device, 256, 128);
        command = device->makeCommandQueue()->makeCommandBuffer();
    }

    // The refusal text of one encode, or "" when it was encoded.
    std::string refusal(GPUBlockRenderer& renderer, const std::shared_ptr<gpu::Buffer>& input,
                        const std::vector<std::uint32_t>& entries) {
        // Only VarnoError counts as a refusal; another exception type leaves this method and fails
        // the test.
        try {
            renderer.encode(*command, input, entries, picture);
        } catch (const link::VarnoError& error) {
            return error.message();
        }
        return "";
    }

    // A table of one tile whose words end at `extent`.
    static std::vector<std::uint32_t> endingAt(std::uint32_t extent) {
        // 1,536 words is the smallest whole tile. An extent of 262,144 gives offset 260,608 and
        // count 1,536; below 1,536 the count is the extent itself, from offset 0.
        return {0, extent >= 1536 ? extent - 1536 : 0, extent >= 1536 ? 1536u : extent};
    }

    std::shared_ptr<gpu::Texture> picture;
    std::shared_ptr<gpu::CommandBuffer> command;
};

TEST_F(BlockRendererTest, RefusesTablesOfTheWrongLength) {
    GPUBlockRenderer renderer(device, false);
    auto input = device->makeBuffer(1800 * 6144);
    const std::string count = "Invalid GPU reconstruction metadata count.";
    EXPECT_EQ(refusal(renderer, input, {}), count);
    EXPECT_EQ(refusal(renderer, input, {0, 0, 1536, 1}), count);
    // 5,403 words are 1,801 entries, one tile more than the 1,800 accepted below.
    EXPECT_EQ(refusal(renderer, input, std::vector<std::uint32_t>(5403, 1)), count);
    EXPECT_EQ(refusal(renderer, input, {0, 0, 1536}), "");
    std::vector<std::uint32_t> all;
    // Tile n starts at word n * 1,536, so the last ends at 2,764,800, exactly the length of the
    // input.
    for (std::uint32_t n = 0; n < 1800; ++n)
        all.insert(all.end(), {n, n * 1536, 1536});
    EXPECT_EQ(refusal(renderer, input, all), "");
}

TEST_F(BlockRendererTest, RefusesWordsBeyondTheInput) {
    GPUBlockRenderer renderer(device, false);
    const std::string exceeds = "GPU reconstruction input exceeds its allocation.";
    // These bytes are 1,536 words. An extent of 0 is refused as well. In 32 bits 0xFFFFFFFF +
    // 1,537 would come to 1,536, just what this buffer holds.
    auto small = device->makeBuffer(6144);
    EXPECT_EQ(refusal(renderer, small, {0, 0, 0}), exceeds);
    EXPECT_EQ(refusal(renderer, small, {0, 1, 1536}), exceeds);  // one word too short
    EXPECT_EQ(refusal(renderer, nullptr, {0, 0, 1536}), exceeds);
    // Offset and count near 2^32 must not wrap around to a small extent.
    EXPECT_EQ(refusal(renderer, small, {0, 0xFFFFFFFFu, 1537}), exceeds);
    // Holds 16,588,801 words, so the last refusal is not for lack of memory: 1,800 tiles of 9,216
    // words, or 16,588,800, is the limit however large the buffer.
    auto largest = device->makeBuffer(66'355'204);
    EXPECT_EQ(refusal(renderer, largest, endingAt(16'588'800)), "");
    EXPECT_EQ(refusal(renderer, largest, endingAt(16'588'801)), exceeds);
}

TEST_F(BlockRendererTest, StagesLargeInputsInGrowingPrivateMemory) {
    GPUBlockRenderer renderer(device, true);
    EXPECT_TRUE(renderer.privateUploads());
    auto input = device->makeBuffer(5 * 1'048'576);
    // 262,143 words are 1,048,572 bytes, four short of 1 MiB; one word more reaches it and is
    // staged.
    EXPECT_EQ(refusal(renderer, input, endingAt(262'143)), "");
    EXPECT_FALSE(renderer.privateInput()) << "below 1 MiB is read in place";
    EXPECT_EQ(refusal(renderer, input, endingAt(262'144)), "");
    ASSERT_TRUE(renderer.privateInput());
    EXPECT_EQ(renderer.privateInput()->length(), 1'048'576u);
    EXPECT_EQ(renderer.privateInput()->storageMode(), gpu::StorageMode::gpuPrivate);

    EXPECT_EQ(refusal(renderer, input, endingAt(3 * 262'144)), "");
    // Held so that the smaller input that follows can be shown to reuse the same buffer.
    const auto threeMebibytes = renderer.privateInput();
    EXPECT_EQ(threeMebibytes->length(), 3u * 1'048'576);
    EXPECT_EQ(refusal(renderer, input, endingAt(2 * 262'144)), "");
    EXPECT_EQ(renderer.privateInput(), threeMebibytes);
    // One word past 3 MiB needs a new buffer, rounded up to the next whole MiB.
    EXPECT_EQ(refusal(renderer, input, endingAt(3 * 262'144 + 1)), "");
    EXPECT_EQ(renderer.privateInput()->length(), 4u * 1'048'576);
    // Runs all the encodes recorded above, including those staged in buffers replaced since, which
    // must still be usable at this point.
    command->commit();
    command->waitUntilCompleted();
    EXPECT_FALSE(command->error());
}

TEST_F(BlockRendererTest, NeverStagesWithoutPrivateUploads) {
    auto input = device->makeBuffer(2 * 1'048'576);
    GPUBlockRenderer off(device, false);
    EXPECT_EQ(refusal(off, input, endingAt(2 * 262'144)), "");
    EXPECT_FALSE(off.privateInput());
    // Unset follows the memory: this device shares it with the processor.
    ASSERT_TRUE(device->hasUnifiedMemory());
    GPUBlockRenderer unset(device);
    EXPECT_FALSE(unset.privateUploads());
    EXPECT_EQ(refusal(unset, input, endingAt(2 * 262'144)), "");
    EXPECT_FALSE(unset.privateInput());
}

TEST_F(BlockRendererTest, RefusesKernelTextsAndDevicesItCannotUse) {
    std::string source(GPUShader::source());
    // 24 is the length of the replaced name. A text without the kernel gives a VarnoError, while
    // the misspelt call further down does not compile and surfaces as a GpuError.
    source.replace(source.find("MORVANE_KERNEL_qk_decode"), 24, "MORVANE_KERNEL_qk_gone");
    try {
        GPUBlockRenderer renderer(device, false, source);
        FAIL() << "made without its kernel";
    } catch (const link::VarnoError& error) {
        EXPECT_EQ(error.message(), "Missing GPU decoder kernel.");
    }
    std::string broken(GPUShader::source());
    broken.replace(broken.find("imageStore(picture"), 10, "imageStor");
    EXPECT_THROW(GPUBlockRenderer(device, false, broken), gpu::GpuError);

    gpu::DeviceOptions options = validatedOptions();
    // Half of the 512 threads that the decoder needs in a workgroup.
    options.maximumThreadsPerThreadgroup = 256;
    try {
        GPUBlockRenderer renderer(gpu::Device::create(options), false);
        FAIL() << "made for 256-thread groups";
    } catch (const link::VarnoError& error) {
        EXPECT_EQ(error.message(), "GPU decoder needs 512-thread workgroups.");
    }
}

}  // namespace
}  // namespace morvane::codec

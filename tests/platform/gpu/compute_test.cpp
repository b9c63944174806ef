/*
 * Tests the way from kernel text to a result: a library compiles the text, a function picks a
 * kernel and its constants, a pipeline makes it runnable, and an encoder dispatches it. Two
 * helpers cover that way for the tests that compare numbers. The others look at what is refused,
 * and how: by a GpuError, by an empty pointer, or by a pipeline that reports it cannot be
 * dispatched.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/gpu/buffer.h"
#include "platform/gpu/command_buffer.h"
#include "platform/gpu/command_queue.h"
#include "platform/gpu/compute_command_encoder.h"
#include "platform/gpu/compute_pipeline.h"
#include "platform/gpu/gpu_error.h"
#include "platform/gpu/library.h"
#include "tests/platform/gpu/gpu_test_fixture.h"
#include "tests/platform/gpu/gpu_test_kernels.h"

namespace morvane::platform::gpu {
namespace {

using testing::GpuTest;
using testing::testKernels;

class ComputeTest : public GpuTest {
  protected:
    // Compiles a library with just this kernel, and values set its specialization constants. An
    // unknown name fails the test and returns null, so that the missing function is not used.
    std::shared_ptr<ComputePipeline> pipeline(const std::string& name,
                                              const FunctionConstantValues& values = {}) {
        auto library = device->makeLibrary(testKernels, {name});
        auto function = library->makeFunction(name, values);
        EXPECT_TRUE(function) << name;
        return function ? device->makeComputePipeline(*function) : nullptr;
    }

    // Runs add_constant over 256 words 0, 1, 2, ... and returns the result.
    std::vector<std::uint32_t> addConstant(const std::shared_ptr<ComputePipeline>& kernel) {
        // 256 words of 4 bytes are 1024 bytes, and 4 groups of 64 threads below handle one word
        // each.
        auto source = device->makeBuffer(1024);
        auto target = device->makeBuffer(1024);
        auto* words = static_cast<std::uint32_t*>(source->contents());
        for (std::uint32_t i = 0; i < 256; ++i)
            words[i] = i;
        auto command = device->makeCommandQueue()->makeCommandBuffer();
        auto pass = command->makeComputeCommandEncoder();
        pass->setComputePipelineState(kernel);
        pass->setBuffer(source, 0, 0);
        pass->setBuffer(target, 0, 1);
        pass->dispatchThreadgroups({4, 1, 1}, {64, 1, 1});
        pass->endEncoding();
        command->commit();
        command->waitUntilCompleted();
        EXPECT_EQ(command->status(), CommandBufferStatus::completed);
        const auto* out = static_cast<const std::uint32_t*>(target->contents());
        // Copied out, because the target buffer goes away with this function.
        return {out, out + 256};
    }
};

TEST_F(ComputeTest, ValidationLayerRecordsMisuse) {
    // A buffer of size 0 is invalid Vulkan; the messenger must catch it, or no test could trust
    // an empty log.
    VkBufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    info.size = 0;
    info.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    VkBuffer buffer = VK_NULL_HANDLE;
    // A driver may make the buffer in spite of the misuse; it must then be destroyed, or it would
    // outlive the test.
    if (vkCreateBuffer(device->vulkan().device, &info, nullptr, &buffer) == VK_SUCCESS &&
        buffer != VK_NULL_HANDLE) {
        vkDestroyBuffer(device->vulkan().device, buffer, nullptr);
    }
    EXPECT_FALSE(ValidationLog::shared().take().empty());
}

TEST_F(ComputeTest, SpecializationConstantsChangeTheKernel) {
    auto byDefault = addConstant(pipeline("add_constant"));
    FunctionConstantValues values;
    // The explicit type makes the constant a 32-bit unsigned number; 0 is its index. Without a
    // value the kernel adds 1, so word 5 gives 6 by default and 1005 here.
    values.setConstant(std::uint32_t{1000}, 0);
    auto specialized = addConstant(pipeline("add_constant", values));
    for (std::uint32_t i = 0; i < 256; ++i) {
        ASSERT_EQ(byDefault[i], i + 1);
        ASSERT_EQ(specialized[i], i + 1000);
    }
}

TEST_F(ComputeTest, LibraryLeavesOutKernelsTheTextDoesNotDefine) {
    // An unknown name does not make the library fail: it shows only when makeFunction gives null.
    auto library = device->makeLibrary(testKernels, {"add_constant", "no_such_kernel"});
    EXPECT_TRUE(library->makeFunction("add_constant"));
    EXPECT_FALSE(library->makeFunction("no_such_kernel"));
    EXPECT_FALSE(library->makeFunction("fill_picture"));  // defined, but not asked for
}

TEST_F(ComputeTest, CompileErrorsCarryTheCompilersLog) {
    // The body stands behind a macro made of the prefix and the kernel's name, so the error
    // appears only when that kernel is asked for.
    const std::string broken =
        "#version 460\n#ifdef MORVANE_KERNEL_broken\nlayout(local_size_x = 1) in;\n"
        "void main() { undeclared = 1; }\n#endif\n";
    // Caught by hand, since the message is checked too: it must name the undeclared identifier.
    try {
        device->makeLibrary(broken, {"broken"});
        FAIL() << "a broken kernel compiled";
    } catch (const GpuError& error) {
        EXPECT_NE(std::string(error.what()).find("undeclared"), std::string::npos) << error.what();
    }
    // A name with a space cannot be part of a macro name. It is refused with an error, unlike a
    // well-formed name that the text does not define.
    EXPECT_THROW(device->makeLibrary(broken, {"bad name"}), GpuError);
}

TEST_F(ComputeTest, PipelineReportsItsThreadgroups) {
    auto kernel = pipeline("add_constant");
    // The width comes from the kernel, while the maximum is the limit of the device, whatever the
    // kernel uses.
    EXPECT_EQ(kernel->threadsPerThreadgroup().width, 64u);
    EXPECT_EQ(kernel->maxTotalThreadsPerThreadgroup(), device->limits().maxThreadsPerThreadgroup);
    EXPECT_TRUE(kernel->dispatchable());
}

TEST_F(ComputeTest, DispatchesAreCheckedBeforeTheyReachTheDriver) {
    auto kernel = pipeline("add_constant");
    auto buffer = device->makeBuffer(1024);
    auto command = device->makeCommandQueue()->makeCommandBuffer();
    auto pass = command->makeComputeCommandEncoder();
    // Each refusal must leave the pass usable, since the same encoder goes on step by step until
    // one thing after another is in place.
    EXPECT_THROW(pass->dispatchThreadgroups({1, 1, 1}, {64, 1, 1}), GpuError);  // no pipeline
    pass->setComputePipelineState(kernel);
    pass->setBuffer(buffer, 0, 0);
    EXPECT_THROW(pass->dispatchThreadgroups({1, 1, 1}, {64, 1, 1}), GpuError);  // buffer 1 missing
    pass->setBuffer(buffer, 0, 1);
    EXPECT_THROW(pass->dispatchThreadgroups({1, 1, 1}, {512, 1, 1}), GpuError);  // not its group size
    // The buffer has 1024 bytes, so offset 1024 would leave nothing to bind.
    EXPECT_THROW(pass->setBuffer(buffer, 1024, 1), GpuError);                    // offset at the end
    EXPECT_FALSE(command->makeBlitCommandEncoder());                             // a pass is open
    pass->endEncoding();
    // An ended pass takes no more work, even with its pipeline and both buffers set.
    EXPECT_THROW(pass->dispatchThreadgroups({1, 1, 1}, {64, 1, 1}), GpuError);
    // No dispatch was accepted, yet the empty command buffer can be committed and completes. A
    // second commit throws without disturbing the first.
    command->commit();
    EXPECT_THROW(command->commit(), GpuError);
    EXPECT_FALSE(command->makeComputeCommandEncoder());
    command->waitUntilCompleted();
    EXPECT_EQ(command->status(), CommandBufferStatus::completed);
}

TEST_F(ComputeTest, ALowerThreadLimitLeavesWideKernelsUndispatchable) {
    DeviceOptions options = validatedOptions();
    // Lowers the limit the device reports, so that a kernel can be too wide whatever the hardware
    // allows.
    options.maximumThreadsPerThreadgroup = 256;
    auto limited = Device::create(options);
    ASSERT_TRUE(limited);
    EXPECT_EQ(limited->limits().maxThreadsPerThreadgroup, 256u);
    auto function = limited->makeLibrary(testKernels, {"wide_groups"})->makeFunction("wide_groups");
    // Making the pipeline must still succeed: callers learn from dispatchable that it cannot run.
    auto kernel = limited->makeComputePipeline(*function);
    EXPECT_EQ(kernel->maxTotalThreadsPerThreadgroup(), 256u);
    EXPECT_FALSE(kernel->dispatchable());
    auto command = limited->makeCommandQueue()->makeCommandBuffer();
    auto pass = command->makeComputeCommandEncoder();
    pass->setComputePipelineState(kernel);
    pass->setBuffer(limited->makeBuffer(4096), 0, 0);
    // 1024 threads in a group are four times the limit of 256, so the encoder refuses before the
    // driver sees the dispatch.
    EXPECT_THROW(pass->dispatchThreadgroups({1, 1, 1}, {1024, 1, 1}), GpuError);
}

}  // namespace
}  // namespace morvane::platform::gpu

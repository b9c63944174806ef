#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/gpu/blit_command_encoder.h"
#include "tests/platform/gpu/gpu_test_fixture.h"
#include "tests/platform/gpu/gpu_test_helpers.h"

namespace morvane::platform::gpu {
namespace {

using namespace testing;

using CommandBufferTest = GpuTest;

std::shared_ptr<CommandBuffer> copyBetween(Device& device, const std::shared_ptr<Buffer>& a,
                                           const std::shared_ptr<Buffer>& b) {
    auto command = device.makeCommandQueue()->makeCommandBuffer();
    auto blit = command->makeBlitCommandEncoder();
    blit->copy(a, 0, b, 0, a->length());
    blit->endEncoding();
    return command;
}

TEST_F(CommandBufferTest, CompletedHandlersRunOnTheWaiterBeforeWaitReturns) {
    auto command = copyBetween(*device, device->makeBuffer(64), device->makeBuffer(64));
    EXPECT_EQ(command->status(), CommandBufferStatus::notEnqueued);
    std::thread::id handlerThread;
    std::optional<CommandBufferStatus> seen;
    int calls = 0;
    command->addCompletedHandler([&](CommandBuffer& done) {
        handlerThread = std::this_thread::get_id();
        seen = done.status();
        ++calls;
    });
    command->addCompletedHandler([&](CommandBuffer&) { ++calls; });
    command->commit();
    command->waitUntilCompleted();
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(seen, CommandBufferStatus::completed);
    EXPECT_NE(handlerThread, std::this_thread::get_id());
    EXPECT_EQ(command->status(), CommandBufferStatus::completed);
    EXPECT_FALSE(command->error());
}

TEST_F(CommandBufferTest, KeepsWhatItUsesUntilTheWorkIsDone) {
    auto a = device->makeBuffer(1 << 20);
    auto b = device->makeBuffer(1 << 20);
    std::weak_ptr<Buffer> aGone = a;
    std::weak_ptr<Buffer> bGone = b;
    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto command = copyBetween(*device, a, b);
    // The handler holds the command buffer itself: the layer must still let it go.
    command->addCompletedHandler([command, finished](CommandBuffer&) { *finished = true; });
    std::weak_ptr<CommandBuffer> commandGone = command;
    a.reset();
    b.reset();
    EXPECT_FALSE(aGone.expired());
    command->commit();
    auto signal = command->completionSignal();
    command.reset();
    signal->wait();
    EXPECT_TRUE(*finished);
    EXPECT_TRUE(aGone.expired());
    EXPECT_TRUE(bGone.expired());
    EXPECT_TRUE(commandGone.expired());
}

TEST_F(CommandBufferTest, ARefusedSubmissionEndsWithTheDevicesError) {
    DeviceOptions options = validatedOptions();
    options.submissionFault = [] { return std::optional<std::string>("the device was lost"); };
    auto faulty = Device::create(options);
    auto command = copyBetween(*faulty, faulty->makeBuffer(64), faulty->makeBuffer(64));
    std::optional<std::string> seen;
    command->addCompletedHandler([&](CommandBuffer& done) {
        if (auto error = done.error()) seen = error->what();
    });
    command->commit();
    command->waitUntilCompleted();
    EXPECT_EQ(command->status(), CommandBufferStatus::error);
    ASSERT_TRUE(command->error());
    EXPECT_STREQ(command->error()->what(), "the device was lost");
    EXPECT_EQ(seen, "the device was lost");
}

TEST_F(CommandBufferTest, WaitingForAnUncommittedCommandBufferReturns) {
    auto command = device->makeCommandQueue()->makeCommandBuffer();
    command->waitUntilCompleted();
    EXPECT_EQ(command->status(), CommandBufferStatus::notEnqueued);
    {
        auto blit = command->makeBlitCommandEncoder();
        EXPECT_FALSE(command->makeComputeCommandEncoder());
    }
    // An encoder that goes without endEncoding ends its pass.
    EXPECT_TRUE(command->makeComputeCommandEncoder());
}

TEST_F(CommandBufferTest, TheDeviceOutlivesItsLastCommandBuffer) {
    // The last holder of the device may be a command buffer completing on the waiter thread.
    std::weak_ptr<Device> deviceGone;
    auto done = std::make_shared<std::atomic<bool>>(false);
    {
        auto own = Device::create(validatedOptions());
        deviceGone = own;
        auto command = copyBetween(*own, own->makeBuffer(64), own->makeBuffer(64));
        command->addCompletedHandler([done](CommandBuffer&) { *done = true; });
        command->commit();
    }
    for (int i = 0; i < 500 && !deviceGone.expired(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(*done);
    EXPECT_TRUE(deviceGone.expired());
}

}  // namespace
}  // namespace morvane::platform::gpu

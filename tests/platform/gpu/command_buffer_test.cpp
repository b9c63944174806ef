/*
 * Tests the life of a command buffer from recording through commit to completion or error. Most
 * tests record a small blit, add completed handlers that note what they see, commit, and wait
 * before they check. Handlers run on another thread, so the wait is what makes their notes ready
 * to read. Weak pointers show when buffers, command buffers and devices are let go, and the last
 * test counts the resources a queue makes and takes back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/gpu/blit_command_encoder.h"
#include "tests/platform/gpu/gpu_test_fixture.h"
#include "tests/platform/gpu/gpu_test_helpers.h"

namespace morvane::platform::gpu {
namespace {

using namespace testing;

using CommandBufferTest = GpuTest;

// Records a copy of the whole of a, so b must be at least as long. The command buffer comes back
// uncommitted, so that callers can add handlers first.
std::shared_ptr<CommandBuffer> copyBetweenOn(CommandQueue& queue, const std::shared_ptr<Buffer>& a,
                                             const std::shared_ptr<Buffer>& b) {
    auto command = queue.makeCommandBuffer();
    auto blit = command->makeBlitCommandEncoder();
    blit->copy(a, 0, b, 0, a->length());
    blit->endEncoding();
    return command;
}

std::shared_ptr<CommandBuffer> copyBetween(Device& device, const std::shared_ptr<Buffer>& a,
                                           const std::shared_ptr<Buffer>& b) {
    // The queue is a temporary and our reference to it ends with this statement: the command
    // buffer must work without the caller holding its queue.
    return copyBetweenOn(*device.makeCommandQueue(), a, b);
}

TEST_F(CommandBufferTest, CompletedHandlersRunOnTheWaiterBeforeWaitReturns) {
    auto command = copyBetween(*device, device->makeBuffer(64), device->makeBuffer(64));
    EXPECT_EQ(command->status(), CommandBufferStatus::notEnqueued);
    // Plain variables are enough although another thread writes them: both handlers have ended
    // before waitUntilCompleted returns, and they are read only after that.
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
    // Shared with the handler, which may run after the test has dropped its command buffer.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto command = copyBetween(*device, a, b);
    // The handler holds the command buffer itself: the layer must still let it go.
    command->addCompletedHandler([command, finished](CommandBuffer&) { *finished = true; });
    std::weak_ptr<CommandBuffer> commandGone = command;
    // From here on only the recorded copy keeps the buffers alive, and it must do so even before
    // commit.
    a.reset();
    b.reset();
    EXPECT_FALSE(aGone.expired());
    command->commit();
    // The signal is fetched while the command buffer is still at hand; it allows waiting without
    // keeping the command buffer alive.
    auto signal = command->completionSignal();
    command.reset();
    signal->wait();
    EXPECT_TRUE(*finished);
    // Checked once, without retrying: the handlers, the buffers and the command buffer itself must
    // be let go before the signal wakes the waiter.
    EXPECT_TRUE(aGone.expired());
    EXPECT_TRUE(bGone.expired());
    EXPECT_TRUE(commandGone.expired());
}

TEST_F(CommandBufferTest, ARefusedSubmissionEndsWithTheDevicesError) {
    DeviceOptions options = validatedOptions();
    // Every submission on this device fails with this text; making buffers and recording still
    // work.
    options.submissionFault = [] { return std::optional<std::string>("the device was lost"); };
    auto faulty = Device::create(options);
    auto command = copyBetween(*faulty, faulty->makeBuffer(64), faulty->makeBuffer(64));
    std::optional<std::string> seen;
    // Handlers run after a failure too, and the error must be set by then. Its text is copied
    // because the error belongs to the command buffer.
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
    // Nothing was committed, so no completion will come: waiting must return and leave the status
    // alone.
    command->waitUntilCompleted();
    EXPECT_EQ(command->status(), CommandBufferStatus::notEnqueued);
    {
        // Only one encoder may be open at a time, so the request for a second gives null. The
        // braces end the life of the blit encoder.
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
    // Nothing is left to wait on once the block has dropped its references, so poll for up to 500
    // * 10 ms = 5 s.
    for (int i = 0; i < 500 && !deviceGone.expired(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(*done);
    EXPECT_TRUE(deviceGone.expired());
}

// A queue makes its Vulkan objects once and reuses them for every later command buffer, with
// dispatches of more descriptor sets than one pool holds, and still computes the right result.
TEST_F(CommandBufferTest, QueueReusesTheResourcesOfCompletedCommandBuffers) {
    auto queue = device->makeCommandQueue();
    auto kernel = testPipeline(*device, "add_constant");
    auto source = device->makeBuffer(1024);
    auto* words = static_cast<std::uint32_t*>(source->contents());
    for (std::uint32_t i = 0; i < 256; ++i)
        words[i] = i;
    for (int round = 0; round < 3; ++round) {
        auto target = device->makeBuffer(1024);
        auto command = queue->makeCommandBuffer();
        auto pass = command->makeComputeCommandEncoder();
        pass->setComputePipelineState(kernel);
        // 40 dispatches of two sets each: more than the 64 sets of one descriptor pool.
        for (int dispatch = 0; dispatch < 40; ++dispatch) {
            // Even dispatches add from source to target and odd ones back again, so each reads
            // what the one before wrote and they must take effect in order. The last, number 39,
            // is odd and leaves the result in source.
            pass->setBuffer(dispatch % 2 == 0 ? source : target, 0, 0);
            pass->setBuffer(dispatch % 2 == 0 ? target : source, 0, 1);
            pass->dispatchThreadgroups({4, 1, 1}, {64, 1, 1});
        }
        pass->endEncoding();
        finish(*command);
        // Forty additions of 1, back and forth: the source ends 40 above where the round began.
        for (std::uint32_t i = 0; i < 256; ++i)
            ASSERT_EQ(words[i], i + 40u * (round + 1)) << "round " << round << " word " << i;
    }
    // Each round ends before the next begins, so one set of resources served all three and is back
    // with the queue.
    EXPECT_EQ(queue->resources().made(), 1u);
    EXPECT_EQ(queue->resources().kept(), 1u);

    // Command buffers in flight together each take a set of their own; all come back.
    std::vector<std::shared_ptr<CommandBuffer>> inFlight;
    for (int i = 0; i < 3; ++i) {
        // The buffers are temporaries, held only by the command buffer until its copy is done.
        inFlight.push_back(copyBetweenOn(*queue, device->makeBuffer(64), device->makeBuffer(64)));
        inFlight.back()->commit();
    }
    for (auto& command : inFlight)
        command->waitUntilCompleted();
    // At most three, not exactly three: an early copy may be done and its set returned before a
    // later one asks.
    EXPECT_LE(queue->resources().made(), 3u);
    EXPECT_EQ(queue->resources().kept(), queue->resources().made());
}

}  // namespace
}  // namespace morvane::platform::gpu

/*
 * Carries one batch of GPU work from recording to completion. Encoders append passes to the
 * recording, commit() has submit() translate them into Vulkan commands and queue them, and the
 * device's waiter then gets the buffer whether or not that worked. complete() waits for the fence,
 * copies results back to host memory, publishes the final status, runs the handlers and gives the
 * resources back. The mutex guards status, error and handlers; recording passes takes no lock.
 */
#include "platform/gpu/command_buffer.h"

#include <cstdio>
#include <utility>

#include "platform/gpu/blit_command_encoder.h"
#include "platform/gpu/buffer.h"
#include "platform/gpu/command_translator.h"
#include "platform/gpu/completion_waiter.h"
#include "platform/gpu/compute_command_encoder.h"
#include "platform/gpu/device.h"
#include "platform/gpu/presentation_surface.h"
#include "platform/gpu/vulkan_check.h"
#include "platform/gpu/vulkan_struct.h"

namespace morvane::platform::gpu {

void CommandBuffer::CompletionSignal::finish() {
    {
        std::lock_guard guard(mutex_);
        finished_ = true;
    }
    changed_.notify_all();
}

void CommandBuffer::CompletionSignal::wait() {
    std::unique_lock lock(mutex_);
    // The flag stays set, so a wait that starts after finish() returns at once, and a spurious
    // wakeup goes back to sleep.
    changed_.wait(lock, [&] { return finished_; });
}

std::shared_ptr<CommandBuffer> CommandBuffer::make(std::shared_ptr<Device> device,
                                                   std::shared_ptr<CommandResourcePool> resources) {
    // The constructor is private, which rules out make_shared. Shared ownership is required
    // because encoders and the waiter are given shared_from_this().
    return std::shared_ptr<CommandBuffer>(new CommandBuffer(std::move(device), std::move(resources)));
}

CommandBuffer::CommandBuffer(std::shared_ptr<Device> device, std::shared_ptr<CommandResourcePool> resources)
    : device_(std::move(device)), resourcePool_(std::move(resources)) {}

CommandBuffer::~CommandBuffer() {
    // Covers buffers that were never committed; after complete() it finds the lists cleared and
    // the resource set empty.
    release();
}

std::unique_ptr<ComputeCommandEncoder> CommandBuffer::makeComputeCommandEncoder() {
    if (encoderOpen_ || status() != CommandBufferStatus::notEnqueued) return nullptr;
    return std::make_unique<ComputeCommandEncoder>(shared_from_this());
}

std::unique_ptr<BlitCommandEncoder> CommandBuffer::makeBlitCommandEncoder() {
    if (encoderOpen_ || status() != CommandBufferStatus::notEnqueued) return nullptr;
    return std::make_unique<BlitCommandEncoder>(shared_from_this());
}

// The reference points into a vector that may move its elements on the next push_back, so it is
// good only until another pass begins. The encoderOpen_ checks in the make functions keep passes
// from overlapping.
Pass& CommandBuffer::beginPass(bool compute) {
    encoderOpen_ = true;
    recording_.passes.push_back(Pass{compute, {}});
    return recording_.passes.back();
}

void CommandBuffer::endPass() noexcept {
    encoderOpen_ = false;
}

std::unique_ptr<RenderCommandEncoder> CommandBuffer::makeRenderCommandEncoder(
    const RenderPassDescriptor& descriptor) {
    // The drawable is tested for null before its surface is asked for the device.
    if (encoderOpen_ || status() != CommandBufferStatus::notEnqueued || !descriptor.drawable ||
        descriptor.drawable->surface()->device() != device_) {
        return nullptr;
    }
    return std::make_unique<RenderCommandEncoder>(shared_from_this(), descriptor);
}

void CommandBuffer::presentDrawable(std::shared_ptr<Drawable> drawable) {
    if (status() != CommandBufferStatus::notEnqueued)
        throw GpuError("A drawable is presented before commit.");
    if (presenting_) throw GpuError("A command buffer presents one drawable.");
    if (!drawable || drawable->surface()->device() != device_)
        throw GpuError("A drawable of another GPU device.");
    presenting_ = std::move(drawable);
}

void CommandBuffer::addCompletedHandler(std::function<void(CommandBuffer&)> handler) {
    // A handler must be added before complete() copies the list; one added later is not run.
    std::lock_guard guard(mutex_);
    handlers_.push_back(std::move(handler));
}

CommandBufferStatus CommandBuffer::status() const {
    std::lock_guard guard(mutex_);
    return status_;
}

std::optional<GpuError> CommandBuffer::error() const {
    std::lock_guard guard(mutex_);
    return error_;
}

void CommandBuffer::commit() {
    {
        // Test and change share one lock, so of two threads committing at once only one gets
        // through.
        std::lock_guard guard(mutex_);
        if (status_ != CommandBufferStatus::notEnqueued)
            throw GpuError("A command buffer can be committed once.");
        // Thrown before the status changes, so the caller can end the encoder and commit again.
        if (encoderOpen_) throw GpuError("A command buffer was committed with an encoder still open.");
        status_ = CommandBufferStatus::committed;
    }
    try {
        // A device already at fault gets no submission; the error goes through the catch below
        // like any other failure.
        if (auto fault = device_->submissionFault()) throw GpuError(*fault, true);
        submit();
    } catch (const GpuError& failure) {
        std::lock_guard guard(mutex_);
        error_ = failure;
    } catch (const std::exception& failure) {
        // Whatever stopped the submission, the command buffer still completes, with that error.
        std::lock_guard guard(mutex_);
        error_ = GpuError(failure.what());
    }
    // Failed submissions are queued too, since complete() is what sets their final status and runs
    // their handlers.
    device_->waiter().enqueue(shared_from_this());
}

void CommandBuffer::submit() {
    const VulkanContext& vulkan = device_->vulkan();
    resources_ = resourcePool_->acquire();

    // Translation and submission in one critical section: the textures' layouts are those left by
    // the command buffers committed before this one.
    std::lock_guard guard(device_->submissionMutex());
    auto begin = vulkanStruct<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    check(vkBeginCommandBuffer(resources_.commands, &begin), "vkBeginCommandBuffer");
    CommandTranslator translator(*device_, resources_.commands, resources_.descriptorPools);
    translator.translate(recording_);
    check(vkEndCommandBuffer(resources_.commands), "vkEndCommandBuffer");
    // The mirrors are known only after translation, and their host contents must be in place
    // before the GPU starts on the submission.
    for (const auto& mirror : translator.mirrors())
        mirror->fillFromHost();
    auto submitInfo = vulkanStruct<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    submitInfo.commandBufferCount = 1;
    submitInfo.pCommandBuffers = &resources_.commands;
    // The submission signals this semaphore and present() receives it, which ties showing the
    // image to the end of its rendering.
    const VkSemaphore rendered =
        presenting_ ? presenting_->surface()->renderFinished(presenting_->imageIndex()) : VK_NULL_HANDLE;
    if (rendered != VK_NULL_HANDLE) {
        submitInfo.signalSemaphoreCount = 1;
        submitInfo.pSignalSemaphores = &rendered;
    }
    check(vkQueueSubmit(vulkan.queue, 1, &submitInfo, resources_.fence), "vkQueueSubmit");
    // Set before presenting, so that if present() throws, complete() still waits for the work that
    // is already queued.
    submitted_ = true;
    if (presenting_) {
        // Still under the submission mutex: the queue is used by one thread at a time.
        presenting_->markPresented();
        presenting_->surface()->present(*presenting_, rendered);
    }
    // A refused submission throws before this point, so layouts from work that never ran are not
    // taken over.
    translator.commitLayouts();
    // The translator ends with this function, while complete() needs these buffers later.
    writeBacks_.assign(translator.writtenMirrors().begin(), translator.writtenMirrors().end());
}

void CommandBuffer::complete() {
    std::optional<GpuError> failure = error();
    // Without a submission nothing would signal the fence, and the unlimited wait would never
    // return.
    if (submitted_) {
        const VkResult waited =
            vkWaitForFences(device_->vulkan().device, 1, &resources_.fence, VK_TRUE, UINT64_MAX);
        // An error kept from commit() takes precedence over one from the wait.
        if (waited != VK_SUCCESS && !failure) {
            failure = GpuError(failureText("vkWaitForFences", waited), waited == VK_ERROR_DEVICE_LOST);
        }
    }
    // After a failure the results may be incomplete, so host memory is left as it was.
    if (!failure) {
        for (const auto& buffer : writeBacks_)
            buffer->writeBackToHost();
    }
    std::vector<std::function<void(CommandBuffer&)>> handlers;
    {
        std::lock_guard guard(mutex_);
        error_ = failure;
        status_ = failure ? CommandBufferStatus::error : CommandBufferStatus::completed;
        // Handlers run from a copy with the mutex free; a handler that calls status() or error()
        // would otherwise deadlock.
        handlers = handlers_;
    }
    for (const auto& handler : handlers) {
        // A handler that throws is logged and the remaining ones still run.
        try {
            handler(*this);
        } catch (const std::exception& exception) {
            std::fprintf(stderr, "A GPU completed handler failed: %s\n", exception.what());
        }
    }
    release();
}

void CommandBuffer::release() noexcept {
    recording_.passes.clear();
    writeBacks_.clear();
    presenting_.reset();
    {
        std::lock_guard guard(mutex_);
        handlers_.clear();
    }
    // complete() waited for the fence, so nothing of the GPU uses the set any more.
    resourcePool_->recycle(std::move(resources_), submitted_);
    // Moving the set copies its plain Vulkan handles, so without this reset the destructor's
    // release() would give the same handles back twice.
    resources_ = CommandResources{};
}

void CommandBuffer::waitUntilCompleted() {
    // Only commit() hands the buffer to the waiter, so waiting on an uncommitted one would block
    // with nothing under way to end it.
    if (status() == CommandBufferStatus::notEnqueued) return;
    signal_->wait();
}

}  // namespace morvane::platform::gpu

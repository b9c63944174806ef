#pragma once

#include <vulkan/vulkan.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/gpu/blit_command_encoder.h"
#include "platform/gpu/command_recording.h"
#include "platform/gpu/command_resources.h"
#include "platform/gpu/compute_command_encoder.h"
#include "platform/gpu/gpu_error.h"
#include "platform/gpu/render_command_encoder.h"

namespace morvane::platform::gpu {

class Device;

enum class CommandBufferStatus { notEnqueued, committed, completed, error };

// One unit of GPU work: compute and blit passes recorded one after the other, then committed
// once. The layer places a barrier before each pass (and between dispatches) and moves textures
// into the layout each use needs. Every resource the passes use is held until the work is done.
// Completed handlers run on the device's waiter thread, after the status is final and before
// waitUntilCompleted returns; they must not wait for command buffers themselves.
class CommandBuffer : public std::enable_shared_from_this<CommandBuffer> {
  public:
    // Set once the waiter thread is done with a command buffer.
    class CompletionSignal {
      public:
        void finish();
        void wait();

      private:
        std::mutex mutex_;
        std::condition_variable changed_;
        bool finished_ = false;
    };

    static std::shared_ptr<CommandBuffer> make(std::shared_ptr<Device> device,
                                               std::shared_ptr<CommandResourcePool> resources);
    ~CommandBuffer();
    CommandBuffer(const CommandBuffer&) = delete;
    CommandBuffer& operator=(const CommandBuffer&) = delete;

    // None after commit or while another encoder is still open.
    std::unique_ptr<ComputeCommandEncoder> makeComputeCommandEncoder();
    std::unique_ptr<BlitCommandEncoder> makeBlitCommandEncoder();
    // None also when the descriptor has no drawable or the drawable is of another device.
    std::unique_ptr<RenderCommandEncoder> makeRenderCommandEncoder(const RenderPassDescriptor& descriptor);
    // Presents the drawable once the work before this call is done. One drawable per command buffer;
    // throws GpuError for a second one or after commit.
    void presentDrawable(std::shared_ptr<Drawable> drawable);

    void addCompletedHandler(std::function<void(CommandBuffer&)> handler);
    // Throws GpuError when committed twice or with an encoder still open. Faults of the device
    // do not throw: they end the command buffer with an error.
    void commit();
    // Returns at once for a command buffer that was never committed.
    void waitUntilCompleted();
    CommandBufferStatus status() const;
    std::optional<GpuError> error() const;
    const std::shared_ptr<Device>& device() const noexcept { return device_; }

    // For the layer's encoders and waiter.
    Pass& beginPass(bool compute);
    void endPass() noexcept;
    std::shared_ptr<CompletionSignal> completionSignal() const { return signal_; }
    void complete();

  private:
    CommandBuffer(std::shared_ptr<Device> device, std::shared_ptr<CommandResourcePool> resources);
    void submit();
    void release() noexcept;

    std::shared_ptr<Device> device_;
    Recording recording_;
    bool encoderOpen_ = false;
    std::vector<std::function<void(CommandBuffer&)>> handlers_;

    mutable std::mutex mutex_;
    CommandBufferStatus status_ = CommandBufferStatus::notEnqueued;
    std::optional<GpuError> error_;
    std::shared_ptr<CompletionSignal> signal_ = std::make_shared<CompletionSignal>();

    // Vulkan objects, taken from the queue's pool at commit and given back once the work is done.
    std::shared_ptr<CommandResourcePool> resourcePool_;
    CommandResources resources_;
    bool submitted_ = false;
    std::vector<std::shared_ptr<Buffer>> writeBacks_;
    std::shared_ptr<Drawable> presenting_;
};

}  // namespace morvane::platform::gpu

#pragma once

#include <memory>

#include "platform/gpu/command_resources.h"

namespace morvane::platform::gpu {

class CommandBuffer;
class Device;

// Makes command buffers. Every queue of a device submits to the device's one Vulkan queue, so
// command buffers run in the order they are committed. The queue's command buffers reuse the
// Vulkan objects of those that completed before them.
class CommandQueue {
  public:
    explicit CommandQueue(std::shared_ptr<Device> device);

    std::shared_ptr<CommandBuffer> makeCommandBuffer();
    const std::shared_ptr<Device>& device() const noexcept { return device_; }
    const CommandResourcePool& resources() const noexcept { return *resources_; }

  private:
    std::shared_ptr<Device> device_;
    std::shared_ptr<CommandResourcePool> resources_;
};

}  // namespace morvane::platform::gpu

#pragma once

#include <memory>

namespace morvane::platform::gpu {

class CommandBuffer;
class Device;

// Makes command buffers. Every queue of a device submits to the device's one Vulkan queue, so
// command buffers run in the order they are committed.
class CommandQueue {
  public:
    explicit CommandQueue(std::shared_ptr<Device> device) : device_(std::move(device)) {}

    std::shared_ptr<CommandBuffer> makeCommandBuffer();
    const std::shared_ptr<Device>& device() const noexcept { return device_; }

  private:
    std::shared_ptr<Device> device_;
};

}  // namespace morvane::platform::gpu

/*
 * Gives each new command buffer the queue's device and its one shared resource pool.
 */
#include "platform/gpu/command_queue.h"

#include "platform/gpu/command_buffer.h"

namespace morvane::platform::gpu {

// device_ is declared before resources_, so it is already set when the pool copies it.
CommandQueue::CommandQueue(std::shared_ptr<Device> device)
    : device_(std::move(device)), resources_(std::make_shared<CommandResourcePool>(device_)) {}

std::shared_ptr<CommandBuffer> CommandQueue::makeCommandBuffer() {
    return CommandBuffer::make(device_, resources_);
}

}  // namespace morvane::platform::gpu

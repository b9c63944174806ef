#include "platform/gpu/command_queue.h"

#include "platform/gpu/command_buffer.h"

namespace morvane::platform::gpu {

std::shared_ptr<CommandBuffer> CommandQueue::makeCommandBuffer() {
    return CommandBuffer::make(device_);
}

}  // namespace morvane::platform::gpu

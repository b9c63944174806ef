#pragma once

#include <memory>
#include <thread>

namespace morvane::platform::gpu {

class CommandBuffer;

// The one thread per device that waits for committed command buffers in commit order and
// completes them: status, write-backs, completed handlers, release of what they held.
class CompletionWaiter {
  public:
    CompletionWaiter();
    // Stops the thread; from the thread itself (the last holder of a device may be a completed
    // command buffer released there) it lets the thread finish on its own.
    ~CompletionWaiter();
    CompletionWaiter(const CompletionWaiter&) = delete;
    CompletionWaiter& operator=(const CompletionWaiter&) = delete;

    void enqueue(std::shared_ptr<CommandBuffer> commandBuffer);

  private:
    struct State;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace morvane::platform::gpu

#pragma once

#include "platform/dispatch/queue.h"

#include <functional>
#include <memory>

namespace morvane::platform::dispatch {

// Runs the continuation of an asio completion on its queue. On a serial queue the completion
// already runs there; a main queue runs its io_context on a waiting thread, so the continuation is
// posted to the main thread. Nothing runs once the queue is gone.
inline void continueOnQueue(const std::weak_ptr<Queue>& weakQueue, std::function<void()> work) {
    auto queue = weakQueue.lock();
    if (!queue) return;
    if (queue->isCurrent())
        work();
    else
        queue->async(std::move(work));
}

}  // namespace morvane::platform::dispatch

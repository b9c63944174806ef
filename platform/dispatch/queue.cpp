#include "platform/dispatch/queue.h"

#include <cstdio>
#include <cstdlib>

namespace morvane::platform::dispatch {

void Queue::assertCurrent() const {
    if (!isCurrent()) {
        std::fprintf(stderr, "dispatch precondition failed: not on queue %s\n", label().c_str());
        std::abort();
    }
}

void dispatchPrecondition(const Queue* queue) {
    if (queue == nullptr) {
        std::fprintf(stderr, "dispatch precondition failed: no queue\n");
        std::abort();
    }
    queue->assertCurrent();
}

}  // namespace morvane::platform::dispatch

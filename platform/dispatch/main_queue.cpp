/*
 * Work posted from any thread waits in the io_context until some thread calls runUntil, which runs
 * it there and marks that thread as being on this queue.
 */
#include "platform/dispatch/main_queue.h"

#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>

namespace morvane::platform::dispatch {

namespace {
thread_local const void* currentLoop = nullptr;
}

std::shared_ptr<LoopMainQueue> LoopMainQueue::create(std::string label) {
    return std::shared_ptr<LoopMainQueue>(new LoopMainQueue(std::move(label)));
}

void LoopMainQueue::async(std::function<void()> work) {
    asio::post(io_, std::move(work));
}

bool LoopMainQueue::isCurrent() const {
    return currentLoop == this;
}

bool LoopMainQueue::runUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
    // Without the guard, a loop with nothing posted would return at once instead of waiting for
    // work.
    auto guard = asio::make_work_guard(io_);
    // Saved and put back at the end, so a nested run of another loop gives the outer one its mark
    // back.
    const void* previous = currentLoop;
    currentLoop = this;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    bool satisfied = predicate();
    while (!satisfied && std::chrono::steady_clock::now() < deadline) {
        // A context that ran out of work in an earlier call stays stopped and would run nothing
        // until restarted.
        if (io_.stopped()) io_.restart();
        try {
            io_.run_one_until(deadline);
        } catch (...) {
            handleUncaught(std::current_exception());
        }
        satisfied = predicate();
    }
    currentLoop = previous;
    return satisfied;
}

void LoopMainQueue::runFor(std::chrono::milliseconds duration) {
    runUntil([] { return false; }, duration);
}

}  // namespace morvane::platform::dispatch

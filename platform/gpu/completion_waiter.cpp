#include "platform/gpu/completion_waiter.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/gpu/command_buffer.h"

namespace morvane::platform::gpu {

struct CompletionWaiter::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::shared_ptr<CommandBuffer>> pending;
    bool stopping = false;
};

CompletionWaiter::CompletionWaiter() : state_(std::make_shared<State>()) {
    thread_ = std::thread([state = state_] {
        pthread_setname_np(pthread_self(), "morvane.gpu");
        for (;;) {
            std::shared_ptr<CommandBuffer> next;
            {
                std::unique_lock lock(state->mutex);
                state->changed.wait(lock, [&] { return state->stopping || !state->pending.empty(); });
                if (state->pending.empty()) return;
                next = std::move(state->pending.front());
                state->pending.pop_front();
            }
            auto signal = next->completionSignal();
            next->complete();
            // Let go before waking the waiters, so the device they release is not ours to hold. If
            // no one else holds it, this releases the device and this waiter; from here on the
            // thread only touches its own state.
            next.reset();
            signal->finish();
        }
    });
}

CompletionWaiter::~CompletionWaiter() {
    {
        std::lock_guard guard(state_->mutex);
        state_->stopping = true;
    }
    state_->changed.notify_all();
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
    } else {
        thread_.join();
    }
}

void CompletionWaiter::enqueue(std::shared_ptr<CommandBuffer> commandBuffer) {
    {
        std::lock_guard guard(state_->mutex);
        state_->pending.push_back(std::move(commandBuffer));
    }
    state_->changed.notify_all();
}

}  // namespace morvane::platform::gpu

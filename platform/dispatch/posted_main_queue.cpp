#include "platform/dispatch/posted_main_queue.h"

#include <pthread.h>
#include <asio/executor_work_guard.hpp>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

namespace morvane::platform::dispatch {

struct PostedMainQueue::State {
    std::string label;
    std::shared_ptr<MainThreadPoster> poster;
    asio::io_context io{1};
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
    std::mutex mutex;  // guards `thread` and `stopped` between shutdown callers
    std::thread thread;
    std::atomic<bool> stopped{false};
};

std::shared_ptr<PostedMainQueue> PostedMainQueue::create(std::shared_ptr<MainThreadPoster> poster,
                                                         std::string label) {
    auto state = std::make_shared<State>();
    state->label = std::move(label);
    state->poster = std::move(poster);
    state->guard.emplace(state->io.get_executor());
    std::shared_ptr<PostedMainQueue> queue(new PostedMainQueue(state));
    // The thread keeps the state alive: a last reference dropped by a completion on this thread
    // must not destroy the io_context under its own run().
    state->thread = std::thread([state, errors = queue->errorRule_] {
        pthread_setname_np(pthread_self(), "morvane.main.io");
        errors->run(state->label, state->io);
    });
    return queue;
}

PostedMainQueue::PostedMainQueue(std::shared_ptr<State> state) : state_(std::move(state)) {}

PostedMainQueue::~PostedMainQueue() {
    shutdown();
}

const std::string& PostedMainQueue::label() const {
    return state_->label;
}

namespace {

// A posted item keeps the queue's io_context alive until it has run or been dropped: work posted
// by a timer or read source may still hold asio objects of that context after the queue itself
// is released. The work goes first, then the context (members are destroyed in reverse order).
struct KeepingWork {
    std::shared_ptr<void> keep;
    std::function<void()> work;
    void operator()() const { work(); }
};

}  // namespace

void PostedMainQueue::async(std::function<void()> work) {
    // What escapes the work goes by the queue's error rule, never into the event loop. The label
    // lives in the state, which the posted item keeps.
    auto guarded = [errors = errorRule_, label = &state_->label, work = std::move(work)] {
        try {
            work();
        } catch (...) {
            errors->handle(*label, std::current_exception());
        }
    };
    state_->poster->post(KeepingWork{state_, std::move(guarded)});
}

bool PostedMainQueue::isCurrent() const {
    return state_->poster->isMainThread();
}

asio::io_context& PostedMainQueue::context() {
    return state_->io;
}

void PostedMainQueue::shutdown() {
    std::lock_guard lock(state_->mutex);
    if (state_->stopped.exchange(true)) return;
    state_->guard.reset();
    state_->io.stop();
    if (std::this_thread::get_id() == state_->thread.get_id())
        state_->thread.detach();
    else
        state_->thread.join();
}

bool PostedMainQueue::isShutDown() const {
    return state_->stopped.load();
}

}  // namespace morvane::platform::dispatch

#include "platform/dispatch/read_source.h"

#include "platform/dispatch/continue_on_queue.h"

#include <asio/posix/stream_descriptor.hpp>

#include <atomic>

namespace morvane::platform::dispatch {

struct ReadSource::State : std::enable_shared_from_this<ReadSource::State> {
    State(const std::shared_ptr<Queue>& queue, int fd) : queue(queue), descriptor(queue->context(), fd) {}
    // The descriptor is the caller's: when the queue goes away before the cancel handler could
    // run, give it back unclosed rather than let asio close it behind its owner.
    ~State() {
        if (descriptor.is_open()) descriptor.release();
    }

    const std::weak_ptr<Queue> queue;
    asio::posix::stream_descriptor descriptor;
    std::function<void()> eventHandler;
    std::function<void()> cancelHandler;
    std::atomic<bool> cancelled{false};
    bool resumed = false;
    bool finished = false;

    // On the queue. The readiness completion may run off the queue (a main queue waits on a thread
    // of its own): the handler and the next wait always run on the queue.
    void wait() {
        descriptor.async_wait(asio::posix::stream_descriptor::wait_read,
                              [self = shared_from_this()](const std::error_code& error) {
                                  if (self->cancelled.load() || error) return;
                                  continueOnQueue(self->queue, [self] {
                                      if (self->cancelled.load()) return;
                                      auto handler = self->eventHandler;
                                      if (handler) handler();
                                      if (!self->cancelled.load()) self->wait();
                                  });
                              });
    }

    // On the queue: stop watching, give the descriptor back without closing it, run the cancel
    // handler once.
    void finish() {
        if (finished) return;
        finished = true;
        std::error_code ignored;
        descriptor.cancel(ignored);
        descriptor.release();
        eventHandler = nullptr;
        auto handler = std::move(cancelHandler);
        cancelHandler = nullptr;
        if (handler) handler();
    }
};

std::shared_ptr<ReadSource> ReadSource::create(int fd, std::shared_ptr<Queue> queue) {
    return std::shared_ptr<ReadSource>(new ReadSource(fd, std::move(queue)));
}

ReadSource::ReadSource(int fd, std::shared_ptr<Queue> queue)
    : queue_(std::move(queue)), state_(std::make_shared<State>(queue_, fd)), fd_(fd) {}

ReadSource::~ReadSource() {
    cancel();
}

void ReadSource::setEventHandler(std::function<void()> handler) {
    auto apply = [state = state_, handler = std::move(handler)]() mutable {
        state->eventHandler = std::move(handler);
    };
    if (queue_->isCurrent())
        apply();
    else
        queue_->async(std::move(apply));
}

void ReadSource::setCancelHandler(std::function<void()> handler) {
    auto apply = [state = state_, handler = std::move(handler)]() mutable {
        state->cancelHandler = std::move(handler);
    };
    if (queue_->isCurrent())
        apply();
    else
        queue_->async(std::move(apply));
}

void ReadSource::resume() {
    auto apply = [state = state_] {
        if (state->resumed || state->cancelled.load()) return;
        state->resumed = true;
        state->wait();
    };
    if (queue_->isCurrent())
        apply();
    else
        queue_->async(std::move(apply));
}

void ReadSource::cancel() {
    if (state_->cancelled.exchange(true)) return;
    auto apply = [state = state_] { state->finish(); };
    // The cancel handler always runs later on the queue, never inside cancel() itself, so a caller
    // may cancel while it holds its own state.
    queue_->async(std::move(apply));
}

bool ReadSource::isCancelled() const {
    return state_->cancelled.load();
}

}  // namespace morvane::platform::dispatch

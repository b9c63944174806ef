#include "platform/dispatch/timer.h"

#include "platform/dispatch/continue_on_queue.h"

#include <asio/steady_timer.hpp>

namespace morvane::platform::dispatch {

struct Timer::State {
    explicit State(asio::io_context& io) : timer(io) {}
    asio::steady_timer timer;
    std::function<void()> handler;
    std::uint64_t generation = 0;
    std::optional<Duration> interval;
    std::chrono::steady_clock::time_point deadline;
};

std::shared_ptr<Timer> Timer::create(std::shared_ptr<Queue> queue, std::function<void()> handler) {
    auto timer = std::shared_ptr<Timer>(new Timer(std::move(queue)));
    timer->state_->handler = std::move(handler);
    return timer;
}

Timer::Timer(std::shared_ptr<Queue> queue)
    : queue_(std::move(queue)), state_(std::make_shared<State>(queue_->context())) {}

Timer::~Timer() {
    // The asio timer must be cancelled and destroyed on its queue's thread, so hand the state over.
    auto state = std::move(state_);
    if (queue_->isCurrent()) {
        state->generation++;
        state->timer.cancel();
        return;
    }
    queue_->async([state] {
        state->generation++;
        state->timer.cancel();
    });
}

void Timer::setHandler(std::function<void()> handler) {
    auto apply = [state = state_, handler = std::move(handler)]() mutable {
        state->handler = std::move(handler);
    };
    if (queue_->isCurrent()) {
        apply();
    } else {
        queue_->async(std::move(apply));
    }
}

void Timer::schedule(Duration delay, std::optional<Duration> interval, Duration /*leeway*/) {
    auto apply = [weak = weak_from_this(), delay, interval] {
        auto self = weak.lock();
        if (!self) return;
        auto& state = *self->state_;
        state.generation++;
        state.interval = interval;
        state.deadline = std::chrono::steady_clock::now() + delay;
        self->arm(state.generation);
    };
    if (queue_->isCurrent()) {
        apply();
    } else {
        queue_->async(std::move(apply));
    }
}

void Timer::arm(std::uint64_t generation) {
    state_->timer.expires_at(state_->deadline);
    // The completion may run off the queue (a main queue waits on a thread of its own); everything
    // it decides is decided on the queue.
    state_->timer.async_wait([weak = weak_from_this(), queue = std::weak_ptr<Queue>(queue_),
                              generation](const std::error_code& error) {
        if (error) return;
        continueOnQueue(queue, [weak, generation] {
            if (auto self = weak.lock()) self->fire(generation);
        });
    });
}

void Timer::fire(std::uint64_t generation) {
    auto& state = *state_;
    if (state.generation != generation) return;
    if (state.interval) {
        // Firings missed while the queue was busy are coalesced into this one.
        auto now = std::chrono::steady_clock::now();
        do
            state.deadline += *state.interval;
        while (state.deadline <= now && *state.interval > Duration{0});
    }
    // Copy the handler: it may replace itself, reschedule or cancel the timer.
    auto handler = state.handler;
    if (handler) handler();
    if (state.generation == generation && state.interval) arm(generation);
}

void Timer::cancel() {
    auto apply = [state = state_] {
        state->generation++;
        state->interval.reset();
        state->timer.cancel();
    };
    if (queue_->isCurrent()) {
        apply();
    } else {
        queue_->async(std::move(apply));
    }
}

}  // namespace morvane::platform::dispatch

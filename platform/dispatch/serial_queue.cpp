#include "platform/dispatch/serial_queue.h"

#include <pthread.h>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <thread>

namespace morvane::platform::dispatch {

namespace {
thread_local const void* currentQueueState = nullptr;
}

struct SerialQueue::State {
    std::string label;
    QualityOfService qos;
    asio::io_context io{1};
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
    std::thread thread;
};

std::shared_ptr<SerialQueue> SerialQueue::create(std::string label, QualityOfService qos) {
    auto state = std::make_shared<State>();
    state->label = std::move(label);
    state->qos = qos;
    state->guard.emplace(state->io.get_executor());
    std::shared_ptr<SerialQueue> queue(new SerialQueue(state));
    // The thread keeps the state alive, so a queue released from its own thread can finish.
    state->thread = std::thread([state, errors = queue->errorRule_] {
        currentQueueState = state.get();
        std::string name = state->label.substr(0, 15);
        pthread_setname_np(pthread_self(), name.c_str());
        errors->run(state->label, state->io);
        currentQueueState = nullptr;
    });
    return queue;
}

SerialQueue::SerialQueue(std::shared_ptr<State> state) : state_(std::move(state)) {}

SerialQueue::~SerialQueue() {
    state_->guard.reset();
    if (std::this_thread::get_id() == state_->thread.get_id()) {
        state_->thread.detach();
    } else {
        state_->thread.join();
    }
}

const std::string& SerialQueue::label() const {
    return state_->label;
}

void SerialQueue::async(std::function<void()> work) {
    // The posted work may release the queue's last owner and end its thread before post() has
    // finished waking that thread: keep the state alive until then, and touch nothing of `this`
    // after posting.
    std::shared_ptr<State> state = state_;
    asio::post(state->io, std::move(work));
}

bool SerialQueue::isCurrent() const {
    return currentQueueState == state_.get();
}

asio::io_context& SerialQueue::context() {
    return state_->io;
}

QualityOfService SerialQueue::qualityOfService() const {
    return state_->qos;
}

void SerialQueue::sync(const std::function<void()>& work) {
    if (isCurrent()) {
        std::fprintf(stderr, "sync on the current queue %s would deadlock\n", state_->label.c_str());
        std::abort();
    }
    std::promise<void> done;
    async([&] {
        work();
        done.set_value();
    });
    done.get_future().wait();
}

}  // namespace morvane::platform::dispatch

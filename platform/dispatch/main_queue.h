#pragma once

#include "platform/dispatch/queue.h"

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace morvane::platform::dispatch {

// The main queue: where window, model and drawing work runs. The application posts to its event
// loop; tests use LoopMainQueue, a loop that the test thread runs itself.
class MainQueue : public Queue {};

class LoopMainQueue final : public MainQueue {
  public:
    static std::shared_ptr<LoopMainQueue> create(std::string label = "morvane.main");

    const std::string& label() const override { return label_; }
    void async(std::function<void()> work) override;
    bool isCurrent() const override;
    asio::io_context& context() override { return io_; }

    // Runs posted work on the calling thread, which becomes the main thread, until the predicate
    // holds (checked after each item) or the timeout passes. Returns the predicate's last value.
    bool runUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout);
    // Runs posted work for the given time.
    void runFor(std::chrono::milliseconds duration);

  private:
    explicit LoopMainQueue(std::string label) : label_(std::move(label)) {}
    std::string label_;
    asio::io_context io_{1};
    std::thread::id runner_;
};

}  // namespace morvane::platform::dispatch

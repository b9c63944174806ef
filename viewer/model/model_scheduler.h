#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace morvane::viewer::model {

// A timer of the main queue. Releasing it cancels it; no firing is delivered after cancel().
class ModelTimer {
  public:
    virtual ~ModelTimer() = default;
    virtual void cancel() = 0;
};

// Timers whose handlers run on the main queue.
class ModelScheduler {
  public:
    using Duration = std::chrono::nanoseconds;

    virtual ~ModelScheduler() = default;
    // First after `delay`, then every `interval`.
    virtual std::shared_ptr<ModelTimer> repeating(Duration delay, Duration interval, Duration leeway,
                                                  std::function<void()> handler) = 0;
    // Once, after `delay`.
    virtual std::shared_ptr<ModelTimer> once(Duration delay, std::function<void()> handler) = 0;
};

}  // namespace morvane::viewer::model

#pragma once

#include "platform/dispatch/queue.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace morvane::platform::dispatch {

// A one-shot or repeating timer whose handler runs on its queue. A timer may be rescheduled or
// cancelled from its own handler; after cancel() or a new schedule() on the queue, no firing of the
// earlier schedule is delivered. Releasing the timer cancels it.
class Timer : public std::enable_shared_from_this<Timer> {
  public:
    using Duration = std::chrono::nanoseconds;

    static std::shared_ptr<Timer> create(std::shared_ptr<Queue> queue, std::function<void()> handler = {});
    ~Timer();

    void setHandler(std::function<void()> handler);
    // Fires once after `delay`, then every `interval` when one is given. The leeway is the slack the
    // caller allows; this implementation fires as close to the deadline as the queue permits.
    void schedule(Duration delay, std::optional<Duration> interval = std::nullopt,
                  Duration leeway = Duration{0});
    void cancel();

  private:
    struct State;
    explicit Timer(std::shared_ptr<Queue> queue);
    void arm(std::uint64_t generation);
    void fire(std::uint64_t generation);
    std::shared_ptr<Queue> queue_;
    std::shared_ptr<State> state_;
};

}  // namespace morvane::platform::dispatch

#pragma once

#include <cstdint>

namespace morvane::link {

// The sending side's schedule of automatic connection attempts: after each failure the next attempt
// waits 0.25 s, 0.5 s, 1 s, 2 s and then 4 s for every further failure; a success or a change of the
// cable links makes the next attempt immediate. Times are uptime nanoseconds.
class AutomaticConnectionPolicy {
  public:
    static constexpr int maximumFailures = 5;
    static constexpr std::uint64_t firstDelay = 250'000'000;

    explicit AutomaticConnectionPolicy(bool enabled) : enabled_(enabled) {}

    bool canAttempt(std::uint64_t now) const { return enabled_ && now >= retryAt_; }
    // Counts a failure and moves the next attempt back; nothing changes while disabled.
    void failed(std::uint64_t now);
    void connected() { clear(); }
    void linkChanged() { clear(); }
    void pause();
    void resume();

    bool enabled() const { return enabled_; }
    int failures() const { return failures_; }
    std::uint64_t retryAt() const { return retryAt_; }

  private:
    void clear();

    bool enabled_;
    int failures_ = 0;
    std::uint64_t retryAt_ = 0;
};

}  // namespace morvane::link

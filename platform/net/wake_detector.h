#pragma once

#include <cstdint>
#include <functional>

namespace morvane::platform::net {

// Notices that the machine slept: the boot-time clock runs on through a suspend while the monotonic
// clock stops, so the gap between them grows by the time asleep and stays put otherwise.
class WakeDetector {
  public:
    // Nanoseconds the machine has spent suspended since boot (CLOCK_BOOTTIME - CLOCK_MONOTONIC).
    using Reading = std::function<std::int64_t()>;
    static std::int64_t suspendedNanoseconds();

    // Growth of the gap that counts as a wake; reading the two clocks one after the other jitters by
    // microseconds only.
    static constexpr std::int64_t defaultThreshold = 500'000'000;

    explicit WakeDetector(Reading reading = suspendedNanoseconds, std::int64_t threshold = defaultThreshold);

    // True when the machine slept since the previous call (or since construction).
    bool woke();

  private:
    Reading reading_;
    std::int64_t threshold_;
    std::int64_t last_;
};

}  // namespace morvane::platform::net

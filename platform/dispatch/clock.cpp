/*
 * Reads the monotonic clock as one nanosecond count, from which the seconds are derived.
 */
#include "platform/dispatch/clock.h"

#include <time.h>

namespace morvane::platform::dispatch {

std::uint64_t uptimeNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // 2 s and 5 ns give 2000000005.
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000ull +
           static_cast<std::uint64_t>(now.tv_nsec);
}

double uptimeSeconds() {
    return static_cast<double>(uptimeNanoseconds()) / 1e9;
}

}  // namespace morvane::platform::dispatch

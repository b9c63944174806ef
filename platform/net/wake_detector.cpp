#include "platform/net/wake_detector.h"

#include <time.h>

namespace morvane::platform::net {

namespace {

std::int64_t nanoseconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

std::int64_t WakeDetector::suspendedNanoseconds() {
    std::int64_t monotonic = nanoseconds(CLOCK_MONOTONIC);
    std::int64_t boot = nanoseconds(CLOCK_BOOTTIME);
    return boot - monotonic;
}

WakeDetector::WakeDetector(Reading reading, std::int64_t threshold)
    : reading_(std::move(reading)), threshold_(threshold), last_(reading_()) {}

bool WakeDetector::woke() {
    std::int64_t now = reading_();
    if (now - last_ > threshold_) {
        last_ = now;
        return true;
    }
    // A reading delayed between the two clocks only ever adds a little to the true gap, so the
    // smallest gap seen is the best base.
    if (now < last_) last_ = now;
    return false;
}

}  // namespace morvane::platform::net

/*
 * Keeps the retry schedule as a failure count and an earliest time, which pause() and resume()
 * both wipe.
 */
#include "link/automatic_connection_policy.h"

#include <algorithm>
#include <limits>

namespace morvane::link {

void AutomaticConnectionPolicy::failed(std::uint64_t now) {
    if (!enabled_) return;
    failures_ = std::min(failures_ + 1, maximumFailures);
    // The cap of 5 limits the shift to 4, so 250 ms grows to at most 4 s.
    std::uint64_t delay = firstDelay << (failures_ - 1);
    constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
    retryAt_ = now > largest - delay ? largest : now + delay;
}

void AutomaticConnectionPolicy::pause() {
    enabled_ = false;
    clear();
}

void AutomaticConnectionPolicy::resume() {
    enabled_ = true;
    clear();
}

void AutomaticConnectionPolicy::clear() {
    failures_ = 0;
    retryAt_ = 0;
}

}  // namespace morvane::link

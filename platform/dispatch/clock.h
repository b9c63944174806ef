#pragma once

#include <cstdint>
#include <functional>

namespace morvane::platform::dispatch {

// Monotonic uptime in nanoseconds (CLOCK_MONOTONIC: it stops while the machine sleeps).
std::uint64_t uptimeNanoseconds();
// Monotonic uptime in seconds, for the standby logic.
double uptimeSeconds();

// A source of uptime nanoseconds that tests can replace.
using UptimeClock = std::function<std::uint64_t()>;

}  // namespace morvane::platform::dispatch

#pragma once

#include <array>
#include <optional>

namespace morvane::bench {

// What the kernel counts for this process's TCP socket that has moved the most bytes, over its life,
// in microseconds: the time it had data in flight, and the parts of that in which the peer's receive
// window and its own send buffer held it back. None without a TCP socket.
std::optional<std::array<double, 3>> busiestConnection();

}  // namespace morvane::bench

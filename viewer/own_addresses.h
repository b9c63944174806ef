#pragma once

#include "platform/dispatch/clock.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace morvane::viewer {

// This machine's own addresses, read again whenever the last reading is older than the caller
// allows. The Host is the computer at the other end of the cable and never has one of them: a
// source that does is another process of this machine, whichever user runs it.
class OwnAddresses {
  public:
    using Reader = std::function<std::vector<std::string>()>;

    // Without a reader no address counts as this machine's.
    OwnAddresses(Reader reader, platform::dispatch::UptimeClock clock)
        : reader_(std::move(reader)), clock_(std::move(clock)) {}

    // `maximumAge` in uptime nanoseconds; 0 always reads again.
    bool contains(const std::string& address, std::uint64_t maximumAge);

  private:
    Reader reader_;
    platform::dispatch::UptimeClock clock_;
    std::set<std::string> addresses_;
    std::optional<std::uint64_t> readAt_;
};

}  // namespace morvane::viewer

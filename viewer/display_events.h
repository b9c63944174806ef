#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace morvane::viewer {

// The Viewer's in-memory log of what happened to the picture window, the covering of the desktop
// bars, the keyboard focus and the pointer. It never reaches the disk: the support details and the
// copied diagnostics read its report. Any thread may write or read it.
class DisplayEvents {
  public:
    using WallClock = std::function<std::chrono::system_clock::time_point()>;

    // The lines kept; older ones are dropped as new ones arrive.
    static constexpr std::size_t limit = 300;

    // The one log of the application, made on first use.
    static DisplayEvents& shared();

    // A log of its own, stamped by the given clock (the system's wall clock by default).
    explicit DisplayEvents(WallClock clock = {});
    DisplayEvents(const DisplayEvents&) = delete;
    DisplayEvents& operator=(const DisplayEvents&) = delete;

    // Appends "HH:mm:ss.SSS", two blanks and the text, in local time.
    void note(std::string_view text);
    // "Display events: none yet." for an empty log; otherwise "Display events (newest last):" and a
    // line feed, then every line, oldest first, joined by line feeds.
    std::string report() const;

  private:
    std::string stamp(std::chrono::system_clock::time_point time) const;

    mutable std::mutex lock_;
    std::deque<std::string> lines_;
    WallClock clock_;
};

}  // namespace morvane::viewer

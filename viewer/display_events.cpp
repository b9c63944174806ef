/*
 * Keeps a bounded log of timestamped lines in memory. A note is stamped and appended under the
 * lock, and a report joins the kept lines under the same lock, so it never sees a half-finished
 * change.
 */
#include "viewer/display_events.h"

#include <cstdio>
#include <ctime>

namespace morvane::viewer {

DisplayEvents& DisplayEvents::shared() {
    static DisplayEvents events;
    return events;
}

DisplayEvents::DisplayEvents(WallClock clock) : clock_(std::move(clock)) {
    if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
}

std::string DisplayEvents::stamp(std::chrono::system_clock::time_point time) const {
    const auto sinceEpoch = time.time_since_epoch();
    // Floor rounds down even before the epoch, so the remainder stays within 0 to 999 ms: -0.25 s
    // splits into second -1 and 750 ms.
    auto seconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch - seconds);
    const std::time_t whole = static_cast<std::time_t>(seconds.count());
    std::tm local{};
    localtime_r(&whole, &local);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(milliseconds.count()));
    return text;
}

void DisplayEvents::note(std::string_view text) {
    std::lock_guard guard(lock_);
    // The clock is read under the lock, so lines stand in the order of their readings. A clock
    // that called note() on this log would deadlock.
    std::string line = stamp(clock_());
    line.append("  ");
    line.append(text);
    lines_.push_back(std::move(line));
    while (lines_.size() > limit)
        lines_.pop_front();
}

std::string DisplayEvents::report() const {
    std::lock_guard guard(lock_);
    if (lines_.empty()) return "Display events: none yet.";
    std::string out = "Display events (newest last):";
    for (const auto& line : lines_) {
        out.push_back('\n');
        out.append(line);
    }
    return out;
}

}  // namespace morvane::viewer

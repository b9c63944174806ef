#pragma once

#include "diagnostics/live_performance.h"

#include <cstdint>
#include <string>

namespace morvane::diagnostics {

// Accumulates acknowledged frames over a window of the caller's clock and turns them into a
// LivePerformance snapshot when sampled.
struct LivePerformanceWindow {
    // Start of the current window, nanoseconds of the caller's clock.
    std::uint64_t start = 0;
    std::int64_t frames = 0;
    std::int64_t bytes = 0;
    // Sum of the processing milliseconds of the window's frames.
    double processing = 0;
    // Keeps the last size and codec across windows.
    LivePerformance current;

    explicit LivePerformanceWindow(std::uint64_t at) : start(at) {}

    // A negative byte count adds nothing, and neither does a processing time that is negative or
    // not finite; the frame itself is always counted.
    void acknowledge(std::int64_t width, std::int64_t height, std::string codec, std::int64_t bytes,
                     double processingMilliseconds);

    // Closes the window at `at` and starts the next one there. A time that is not after the
    // window's start leaves the window open and returns the snapshot unchanged.
    LivePerformance sample(std::uint64_t at);
};

}  // namespace morvane::diagnostics

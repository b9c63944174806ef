/*
 * Sums up acknowledged frames between two calls of `sample`, which turns the sums into rates and
 * resets them. Size and codec are not reset, so a window without frames still reports the last
 * ones.
 */
#include "diagnostics/live_performance_window.h"

#include <cmath>
#include <utility>

namespace morvane::diagnostics {

void LivePerformanceWindow::acknowledge(std::int64_t width, std::int64_t height, std::string codec,
                                        std::int64_t bytes, double processingMilliseconds) {
    current.width = width;
    current.height = height;
    current.codec = std::move(codec);
    frames += 1;
    if (bytes > 0) this->bytes += bytes;
    // An infinite time would poison every later mean of the window.
    if (std::isfinite(processingMilliseconds) && processingMilliseconds >= 0)
        processing += processingMilliseconds;
}

LivePerformance LivePerformanceWindow::sample(std::uint64_t at) {
    // Besides a division by zero, this prevents the unsigned difference below from wrapping when
    // `at` lies before the start.
    if (at <= start) return current;
    double seconds = static_cast<double>(at - start) / 1'000'000'000.0;
    // With 50 frames and 2,500,000 bytes in 2 seconds this gives 25 frames and 10 megabits per
    // second.
    current.framesPerSecond = static_cast<double>(frames) / seconds;
    current.payloadMegabitsPerSecond = static_cast<double>(bytes) * 8.0 / seconds / 1'000'000.0;
    current.processingMilliseconds =
        frames >= 1 ? std::optional<double>(processing / static_cast<double>(frames)) : std::nullopt;
    start = at;
    frames = 0;
    bytes = 0;
    processing = 0;
    return current;
}

}  // namespace morvane::diagnostics

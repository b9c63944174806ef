#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace morvane::diagnostics {

// The summary of one sample store of an activity measurement, in milliseconds.
struct TimingSummary {
    std::int64_t count = 0;
    // How many observations the percentiles used.
    std::int64_t sampled = 0;
    std::optional<double> mean{};
    std::optional<double> median{};
    std::optional<double> p95{};
    std::optional<double> maximum{};
    std::int64_t over25 = 0;

    // "median 1.0 / p95 2.0 / max 3.0 ms", or "not enough observations".
    std::string text() const;

    friend bool operator==(const TimingSummary&, const TimingSummary&) = default;
};

}  // namespace morvane::diagnostics

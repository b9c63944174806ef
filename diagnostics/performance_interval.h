#pragma once

#include "diagnostics/performance_counts.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace morvane::diagnostics {

// One second of a recording's timeline.
struct PerformanceInterval {
    // Whole seconds from the recording's start.
    std::int64_t offsetSeconds = 0;
    // 1, or less for the last, partial second.
    double durationSeconds = 0;
    PerformanceCounts counts{};
    double captureFPS = 0;
    double gpuAcknowledgedFPS = 0;
    // Gigabits of 10^9 bits.
    double payloadGbitPerSecond = 0;
    // Absent in a second without acknowledgements.
    std::optional<double> callbackToACKMeanMS{};
    std::optional<double> callbackToACKMaximumMS{};
    std::map<std::string, double> stageMeansMS{};
    std::map<std::string, double> stageMaximaMS{};

    // Keys are the field names; absent optionals are left out. Throws VarnoError for a number
    // that is not finite (toJson) or a missing or mistyped member (fromJson).
    nlohmann::json toJson() const;
    static PerformanceInterval fromJson(const nlohmann::json& json);

    friend bool operator==(const PerformanceInterval&, const PerformanceInterval&) = default;
};

}  // namespace morvane::diagnostics

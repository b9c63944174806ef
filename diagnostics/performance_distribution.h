#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>

namespace morvane::diagnostics {

// The summary of one timing's histogram, as reports and the export show it. The five optional
// fields are absent exactly when `count` is 0.
struct PerformanceDistribution {
    std::int64_t count = 0;
    std::optional<double> meanMS{};
    std::optional<double> p50MS{};
    std::optional<double> p95MS{};
    std::optional<double> p99MS{};
    std::optional<double> maximumMS{};
    std::int64_t over25MS = 0;
    std::int64_t over50MS = 0;
    std::int64_t over100MS = 0;

    // Keys are the field names; absent optionals are left out. Throws VarnoError for a number
    // that is not finite (toJson) or a missing or mistyped member (fromJson).
    nlohmann::json toJson() const;
    static PerformanceDistribution fromJson(const nlohmann::json& json);

    friend bool operator==(const PerformanceDistribution&, const PerformanceDistribution&) = default;
};

}  // namespace morvane::diagnostics

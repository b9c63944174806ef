/*
 * Converts a timing summary to JSON and back. The counts are always written, while the mean, the
 * percentiles and the maximum appear only when they hold a value. The summary of an empty
 * histogram therefore has just "count" and the three "over" keys, and reading it gives empty
 * optionals again.
 */
#include "diagnostics/performance_distribution.h"

#include "diagnostics/performance_json.h"

#include <nlohmann/json.hpp>

namespace morvane::diagnostics {

nlohmann::json PerformanceDistribution::toJson() const {
    nlohmann::json json = {
        {"count", count}, {"over25MS", over25MS}, {"over50MS", over50MS}, {"over100MS", over100MS}};
    // Skips an empty optional entirely, so no null is written for it.
    auto put = [&json](const char* key, const std::optional<double>& value) {
        if (value) json[key] = PerformanceJson::number(*value);
    };
    put("meanMS", meanMS);
    put("p50MS", p50MS);
    put("p95MS", p95MS);
    put("p99MS", p99MS);
    put("maximumMS", maximumMS);
    return json;
}

PerformanceDistribution PerformanceDistribution::fromJson(const nlohmann::json& json) {
    // The initializers follow the order of the struct's fields, as C++ requires.
    return PerformanceDistribution{
        .count = PerformanceJson::readInteger(json, "count"),
        .meanMS = PerformanceJson::readOptionalNumber(json, "meanMS"),
        .p50MS = PerformanceJson::readOptionalNumber(json, "p50MS"),
        .p95MS = PerformanceJson::readOptionalNumber(json, "p95MS"),
        .p99MS = PerformanceJson::readOptionalNumber(json, "p99MS"),
        .maximumMS = PerformanceJson::readOptionalNumber(json, "maximumMS"),
        .over25MS = PerformanceJson::readInteger(json, "over25MS"),
        .over50MS = PerformanceJson::readInteger(json, "over50MS"),
        .over100MS = PerformanceJson::readInteger(json, "over100MS"),
    };
}

}  // namespace morvane::diagnostics

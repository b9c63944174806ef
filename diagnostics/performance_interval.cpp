/*
 * Turns one second of a recording's timeline into a JSON object and back. Writing sends the
 * floating-point values through PerformanceJson::number, so a NaN or infinity throws instead of
 * entering the document. Reading uses the strict PerformanceJson readers with the same key names,
 * so a key changed on one side must change on the other.
 */
#include "diagnostics/performance_interval.h"

#include "diagnostics/performance_json.h"

#include <nlohmann/json.hpp>

namespace morvane::diagnostics {

namespace {

nlohmann::json numberMap(const std::map<std::string, double>& map) {
    // Starting from an object makes an empty map come out as {}; a default json value is null,
    // which readNumberMap rejects.
    nlohmann::json json = nlohmann::json::object();
    for (const auto& [name, value] : map)
        json[name] = PerformanceJson::number(value);
    return json;
}

}  // namespace

nlohmann::json PerformanceInterval::toJson() const {
    nlohmann::json json = {
        {"offsetSeconds", offsetSeconds},
        {"durationSeconds", PerformanceJson::number(durationSeconds)},
        {"counts", counts.toJson()},
        {"captureFPS", PerformanceJson::number(captureFPS)},
        {"gpuAcknowledgedFPS", PerformanceJson::number(gpuAcknowledgedFPS)},
        {"payloadGbitPerSecond", PerformanceJson::number(payloadGbitPerSecond)},
        {"stageMeansMS", numberMap(stageMeansMS)},
        {"stageMaximaMS", numberMap(stageMaximaMS)},
    };
    // A skipped key survives the round trip, because readOptionalNumber takes a missing key as an
    // absent value.
    if (callbackToACKMeanMS) json["callbackToACKMeanMS"] = PerformanceJson::number(*callbackToACKMeanMS);
    if (callbackToACKMaximumMS)
        json["callbackToACKMaximumMS"] = PerformanceJson::number(*callbackToACKMaximumMS);
    return json;
}

PerformanceInterval PerformanceInterval::fromJson(const nlohmann::json& json) {
    // The initializers must follow the struct's field order and run in it, so the first bad member
    // in that order is the one the error names.
    return PerformanceInterval{
        .offsetSeconds = PerformanceJson::readInteger(json, "offsetSeconds"),
        .durationSeconds = PerformanceJson::readNumber(json, "durationSeconds"),
        .counts = PerformanceCounts::fromJson(PerformanceJson::member(json, "counts")),
        .captureFPS = PerformanceJson::readNumber(json, "captureFPS"),
        .gpuAcknowledgedFPS = PerformanceJson::readNumber(json, "gpuAcknowledgedFPS"),
        .payloadGbitPerSecond = PerformanceJson::readNumber(json, "payloadGbitPerSecond"),
        .callbackToACKMeanMS = PerformanceJson::readOptionalNumber(json, "callbackToACKMeanMS"),
        .callbackToACKMaximumMS = PerformanceJson::readOptionalNumber(json, "callbackToACKMaximumMS"),
        .stageMeansMS = PerformanceJson::readNumberMap(json, "stageMeansMS"),
        .stageMaximaMS = PerformanceJson::readNumberMap(json, "stageMaximaMS"),
    };
}

}  // namespace morvane::diagnostics

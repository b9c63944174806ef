/*
 * Converts the event counters to JSON and back, with the field names as keys and the per-codec
 * counts as a nested object.
 */
#include "diagnostics/performance_counts.h"

#include "diagnostics/performance_json.h"

#include <nlohmann/json.hpp>

namespace morvane::diagnostics {

nlohmann::json PerformanceCounts::toJson() const {
    // Every inner list is a pair that begins with a string, which is what makes the JSON library
    // build an object here and not an array.
    return {
        {"captures", captures},
        {"encoded", encoded},
        {"unchanged", unchanged},
        {"coalesced", coalesced},
        {"refreshes", refreshes},
        {"acknowledged", acknowledged},
        {"acknowledgedPayloadBytes", acknowledgedPayloadBytes},
        {"denseAcknowledgements", denseAcknowledgements},
        // An empty map must still be an object, never null.
        {"codecFrames", codecFrames.empty() ? nlohmann::json::object() : nlohmann::json(codecFrames)},
    };
}

PerformanceCounts PerformanceCounts::fromJson(const nlohmann::json& json) {
    // Designated initializers must follow the order of the fields in the struct. A counter that is
    // added there but forgotten here still compiles and reads back as 0.
    return PerformanceCounts{
        .captures = PerformanceJson::readInteger(json, "captures"),
        .encoded = PerformanceJson::readInteger(json, "encoded"),
        .unchanged = PerformanceJson::readInteger(json, "unchanged"),
        .coalesced = PerformanceJson::readInteger(json, "coalesced"),
        .refreshes = PerformanceJson::readInteger(json, "refreshes"),
        .acknowledged = PerformanceJson::readInteger(json, "acknowledged"),
        .acknowledgedPayloadBytes = PerformanceJson::readInteger(json, "acknowledgedPayloadBytes"),
        .denseAcknowledgements = PerformanceJson::readInteger(json, "denseAcknowledgements"),
        .codecFrames = PerformanceJson::readIntegerMap(json, "codecFrames"),
    };
}

}  // namespace morvane::diagnostics

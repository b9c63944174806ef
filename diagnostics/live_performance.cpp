/*
 * Converts a LivePerformance snapshot to JSON and back under the same keys. Measured numbers pass
 * through PerformanceJson on the way out, and every field is read back through its typed readers.
 * A key changed in one direction must be changed in the other.
 */
#include "diagnostics/live_performance.h"

#include "diagnostics/performance_json.h"

#include <nlohmann/json.hpp>

namespace morvane::diagnostics {

nlohmann::json LivePerformance::toJson() const {
    nlohmann::json json = {
        {"width", width},
        {"height", height},
        {"framesPerSecond", PerformanceJson::number(framesPerSecond)},
        {"payloadMegabitsPerSecond", PerformanceJson::number(payloadMegabitsPerSecond)},
        {"codec", codec},
    };
    // Leaving the key out keeps a window without frames distinct from a mean of 0 ms.
    if (processingMilliseconds)
        json["processingMilliseconds"] = PerformanceJson::number(*processingMilliseconds);
    return json;
}

LivePerformance LivePerformance::fromJson(const nlohmann::json& json) {
    LivePerformance performance;
    performance.width = PerformanceJson::readInteger(json, "width");
    performance.height = PerformanceJson::readInteger(json, "height");
    performance.framesPerSecond = PerformanceJson::readNumber(json, "framesPerSecond");
    performance.payloadMegabitsPerSecond = PerformanceJson::readNumber(json, "payloadMegabitsPerSecond");
    performance.processingMilliseconds = PerformanceJson::readOptionalNumber(json, "processingMilliseconds");
    performance.codec = PerformanceJson::readString(json, "codec");
    return performance;
}

}  // namespace morvane::diagnostics

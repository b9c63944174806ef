#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace morvane::diagnostics {

// A snapshot of the picture stream as the sending side sees it.
struct LivePerformance {
    std::int64_t width = 0;
    std::int64_t height = 0;
    double framesPerSecond = 0;
    // Megabits of 1,000,000 bits.
    double payloadMegabitsPerSecond = 0;
    // Mean per acknowledged frame of the last window; none when the window had no frame.
    std::optional<double> processingMilliseconds{};
    std::string codec{};

    bool hasPicture() const { return width > 0 && height > 0; }

    // The field names are the keys; "processingMilliseconds" is left out when there is none.
    // Throws VarnoError for a number that is not finite.
    nlohmann::json toJson() const;
    // Every key but "processingMilliseconds" is required; throws VarnoError when one is missing
    // or has the wrong type.
    static LivePerformance fromJson(const nlohmann::json& json);

    friend bool operator==(const LivePerformance&, const LivePerformance&) = default;
};

}  // namespace morvane::diagnostics

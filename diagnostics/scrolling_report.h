#pragma once

#include "diagnostics/timing_summary.h"

#include <cstdint>
#include <string>
#include <vector>

namespace morvane::diagnostics {

// The frozen result of one activity measurement.
struct ScrollingReport {
    // The measurement's fixed span.
    double seconds = 0;
    std::int64_t captures = 0;
    std::int64_t encoded = 0;
    std::int64_t unchanged = 0;
    std::int64_t acknowledged = 0;
    TimingSummary captureGaps{};
    TimingSummary acknowledgementGaps{};
    TimingSummary latency{};
    // Means per acknowledged update, in milliseconds (tiles: a count).
    double meanGPU = 0;
    double meanEncode = 0;
    double meanDecode = 0;
    double meanRender = 0;
    double meanACK = 0;
    double meanTiles = 0;
    std::int64_t largestPacketBytes = 0;
    std::int64_t payloadBytes = 0;
    // Descriptions of the slowest updates, slowest first.
    std::vector<std::string> slowUpdates{};

    double captureFPS() const { return static_cast<double>(captures) / seconds; }
    double encodedFPS() const { return static_cast<double>(encoded) / seconds; }
    double acknowledgementFPS() const { return static_cast<double>(acknowledged) / seconds; }

    // The "Frozen activity measurement" summary, without a final line feed.
    std::string text() const;

    friend bool operator==(const ScrollingReport&, const ScrollingReport&) = default;
};

}  // namespace morvane::diagnostics

#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <string>

namespace morvane::diagnostics {

// The event counters of a whole recording or of one second of it.
struct PerformanceCounts {
    // Complete captures recorded.
    std::int64_t captures = 0;
    // Encode results that produced a changing update.
    std::int64_t encoded = 0;
    // Encode results with nothing changed (capture omitted).
    std::int64_t unchanged = 0;
    // Captures that replaced an older pending capture.
    std::int64_t coalesced = 0;
    // Encodes that were quality refreshes.
    std::int64_t refreshes = 0;
    // Updates acknowledged by the receiver's GPU.
    std::int64_t acknowledged = 0;
    std::int64_t acknowledgedPayloadBytes = 0;
    // Acknowledged updates whose changed tiles were at least a quarter of all tiles.
    std::int64_t denseAcknowledgements = 0;
    // Acknowledged updates per codec name.
    std::map<std::string, std::int64_t> codecFrames{};

    // Every key is always present; throws VarnoError for a missing or mistyped member.
    nlohmann::json toJson() const;
    static PerformanceCounts fromJson(const nlohmann::json& json);

    friend bool operator==(const PerformanceCounts&, const PerformanceCounts&) = default;
};

}  // namespace morvane::diagnostics

#pragma once

#include "diagnostics/performance_counts.h"
#include "diagnostics/performance_distribution.h"
#include "diagnostics/performance_interval.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace morvane::diagnostics {

// The result of a finished performance recording: its setup, counts, timeline and timing
// distributions with the notes on how to read them. It renders itself as text for people and
// exports itself, text included, as one JSON document for tools.
struct PerformanceRecordingReport {
    std::int64_t schemaVersion = 1;
    // The key "activity" names the recorded activity.
    std::map<std::string, std::string> metadata{};
    std::chrono::system_clock::time_point startedAt{};
    double durationSeconds = 0;
    std::string stopReason{};
    PerformanceCounts counts{};
    std::map<std::string, PerformanceDistribution> timings{};
    std::vector<PerformanceInterval> timeline{};
    std::vector<std::string> notes{};

    // The nine notes that every recording carries.
    static const std::vector<std::string>& recordingNotes();

    // Lines joined with line feeds, without a final one.
    std::string text() const;
    // The export document {"summary": text, "recording": report}, indented with sorted keys.
    // Throws VarnoError for a number that is not finite, or the JSON library's error for a text
    // that is not UTF-8; no partial document is returned.
    std::string jsonData() const;

    // The recording object of the export, and reading it back.
    nlohmann::json toJson() const;
    static PerformanceRecordingReport fromJson(const nlohmann::json& json);

    friend bool operator==(const PerformanceRecordingReport&, const PerformanceRecordingReport&) = default;
};

}  // namespace morvane::diagnostics

#pragma once

#include "diagnostics/performance_recording_report.h"
#include "diagnostics/stream_identity.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace morvane::diagnostics {

// The sending side's long-running recorder of one capture stream: it counts captures, encode
// results and GPU acknowledgements, keeps one bucket per elapsed second and feeds every timing
// into a named histogram. Time stamps are nanoseconds of one monotonic clock of the caller.
// Every operation may be called from any thread; each runs whole under the instance's lock.
// Events that do not fit (idle, outside the hour, out of order, values out of bounds) are
// ignored without a trace.
class PerformanceRecording {
  public:
    // One hour.
    static constexpr std::uint64_t maximumDuration = 3'600'000'000'000;

    struct Progress {
        double seconds = 0;
        std::int64_t acknowledged = 0;
    };

    PerformanceRecording();
    ~PerformanceRecording();
    PerformanceRecording(const PerformanceRecording&) = delete;
    PerformanceRecording& operator=(const PerformanceRecording&) = delete;

    // Throws VarnoError "Invalid recording start time." when one more hour would not fit the
    // clock's range, and "A performance recording is already running." while one runs.
    // Metadata values are cut to their first 2048 characters.
    void begin(StreamIdentity stream, std::uint64_t start, std::chrono::system_clock::time_point date,
               const std::map<std::string, std::string>& metadata);
    // Only captures of the stream that began the recording count.
    void recordCapture(StreamIdentity stream, std::uint64_t at, bool coalesced);
    void recordEncode(std::uint64_t at, bool changed, bool refresh);
    // `callback` is when the update's capture callback ran; `stages` maps stage names to
    // milliseconds.
    void recordAcknowledgement(std::uint64_t at, std::uint64_t callback, std::int64_t bytes,
                               std::int64_t tiles, std::int64_t totalTiles, std::string_view codec,
                               const std::map<std::string, double>& stages);

    // Absent while idle.
    std::optional<Progress> progress(std::uint64_t at) const;
    // Ends the running recording; absent when idle, or when `at` is not after the start, which
    // discards the recording.
    std::optional<PerformanceRecordingReport> finish(std::uint64_t at, std::string reason);

  private:
    struct Window;

    mutable std::mutex lock_;
    std::unique_ptr<Window> window_;
};

}  // namespace morvane::diagnostics

#pragma once

#include "diagnostics/scrolling_report.h"
#include "diagnostics/stream_identity.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace morvane::diagnostics {

// The sending side's short activity test: over a fixed window of at most 60 seconds it counts
// captures, encode results and GPU acknowledgements of one capture stream, samples their gaps
// and the callback-to-acknowledgement time, sums the stage times and keeps the three slowest
// updates. Time stamps are nanoseconds of one monotonic clock of the caller; stage times are
// milliseconds. Every operation may be called from any thread and runs under the instance's
// lock; events that do not fit are ignored without a trace.
class ScrollingMeasurement {
  public:
    static constexpr std::uint64_t maximumDuration = 60'000'000'000;
    static constexpr std::size_t slowUpdateLimit = 3;
    static constexpr std::size_t detailCharacters = 2048;

    ScrollingMeasurement();
    ~ScrollingMeasurement();
    ScrollingMeasurement(const ScrollingMeasurement&) = delete;
    ScrollingMeasurement& operator=(const ScrollingMeasurement&) = delete;

    // Replaces a running measurement. Throws VarnoError "Invalid measurement duration." for a
    // duration of 0 or above 60 s, or one whose end lies beyond the clock's range.
    void begin(StreamIdentity stream, std::uint64_t start, std::uint64_t duration);
    // Only captures of the measured stream count.
    void recordCapture(StreamIdentity stream, std::uint64_t at);
    // `changed` false: an identical capture was omitted.
    void recordEncode(std::uint64_t at, bool changed);
    // One acknowledgement at `at` of an update captured at `callback`, with its stage times
    // (GPU/collect, encode, iMac decode, render-queue, frame ACK), changed tiles and payload.
    // `detail` describes the update; it runs under the lock, only for an update that enters the
    // three slowest, so it must not call back into the measurement.
    void recordAcknowledgement(std::uint64_t at, std::uint64_t callback, double gpu, double encode,
                               double decode, double render, double ack, std::int64_t tiles,
                               std::int64_t bytes, const std::function<std::string()>& detail);
    // The report once the window has elapsed (the measurement is then over); before that,
    // nothing, and the measurement continues.
    std::optional<ScrollingReport> finish(std::uint64_t at);
    void cancel();

  private:
    struct Window;

    std::mutex lock_;
    std::unique_ptr<Window> window_;
};

}  // namespace morvane::diagnostics

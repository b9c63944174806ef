/*
 * Gathers the figures of one timed window and turns them into a report. begin installs a fresh
 * Window, the record methods add to it while their time stamp lies inside, and finish takes it out
 * once its end has passed and computes the means. All of them share window_ under lock_, and a
 * null window_ means that no measurement is running, in which case events are dropped. Events are
 * checked before they change a figure, so a rejected one leaves the window as it was.
 */
#include "diagnostics/scrolling_measurement.h"

#include "diagnostics/text_prefix.h"
#include "diagnostics/timing_samples.h"
#include "link/protocol_limits.h"
#include "link/varno_error.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace morvane::diagnostics {

namespace {

// The subtraction is unsigned and would wrap to a huge value if later were the smaller one, so
// callers compare the two stamps first.
double milliseconds(std::uint64_t later, std::uint64_t earlier) {
    return static_cast<double>(later - earlier) / 1'000'000.0;
}

bool validStageTime(double value) {
    return std::isfinite(value) && value >= 0;
}

struct SlowUpdate {
    double latency = 0;
    std::string detail;
};

}  // namespace

// The figures of one measurement. Keeping them in one object lets begin reset them together and
// lets finish take them away with a single pointer move.
struct ScrollingMeasurement::Window {
    StreamIdentity stream = nullptr;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::int64_t captures = 0;
    std::int64_t encoded = 0;
    std::int64_t unchanged = 0;
    std::int64_t acknowledged = 0;
    // Empty until the first event, which therefore counts without adding a gap: captures at 0, 16
    // and 40 ms are three captures with gaps of 16 and 24 ms.
    std::optional<std::uint64_t> previousCapture;
    std::optional<std::uint64_t> previousACK;
    TimingSamples captureGaps;
    TimingSamples ackGaps;
    TimingSamples latency;
    double gpu = 0;
    double encode = 0;
    double decode = 0;
    double render = 0;
    double ack = 0;
    double tiles = 0;
    std::int64_t largestPacket = 0;
    std::int64_t bytes = 0;
    std::vector<SlowUpdate> slowUpdates;

    // The end is exclusive: a window from 100 to 200 takes an event at 199 and refuses one at 200,
    // the moment from which finish succeeds.
    bool covers(std::uint64_t at) const { return start <= at && at < end; }
};

ScrollingMeasurement::ScrollingMeasurement() = default;
ScrollingMeasurement::~ScrollingMeasurement() = default;

void ScrollingMeasurement::begin(StreamIdentity stream, std::uint64_t start, std::uint64_t duration) {
    // The sum is tested by subtracting from the maximum, because start + duration itself could
    // wrap and yield an end before the start.
    if (duration == 0 || duration > maximumDuration ||
        start > std::numeric_limits<std::uint64_t>::max() - duration) {
        throw link::VarnoError("Invalid measurement duration.");
    }
    // Built and filled before the lock is taken, so recorders on other threads wait just for the
    // pointer swap.
    auto window = std::make_unique<Window>();
    window->stream = stream;
    window->start = start;
    window->end = start + duration;
    std::lock_guard guard(lock_);
    window_ = std::move(window);
}

void ScrollingMeasurement::recordCapture(StreamIdentity stream, std::uint64_t at) {
    std::lock_guard guard(lock_);
    Window* window = window_.get();
    if (!window || window->stream != stream || !window->covers(at)) return;
    if (window->previousCapture) {
        // A capture stamped earlier than the last one is dropped and does not move previousCapture
        // back. An equal stamp passes and adds a gap of 0.
        if (at < *window->previousCapture) return;
        window->captureGaps.add(milliseconds(at, *window->previousCapture));
    }
    window->previousCapture = at;
    window->captures += 1;
}

void ScrollingMeasurement::recordEncode(std::uint64_t at, bool changed) {
    std::lock_guard guard(lock_);
    Window* window = window_.get();
    if (!window || !window->covers(at)) return;
    if (changed) {
        window->encoded += 1;
    } else {
        window->unchanged += 1;
    }
}

void ScrollingMeasurement::recordAcknowledgement(std::uint64_t at, std::uint64_t callback, double gpu,
                                                 double encode, double decode, double render, double ack,
                                                 std::int64_t tiles, std::int64_t bytes,
                                                 const std::function<std::string()>& detail) {
    constexpr auto largestMessage = static_cast<std::int64_t>(link::ProtocolLimits::maximumMessage);
    constexpr auto largestGrid = static_cast<std::int64_t>(link::ProtocolLimits::maximumTiles);
    std::lock_guard guard(lock_);
    Window* window = window_.get();
    // The window is matched against the acknowledgement time alone, so an update captured before
    // the window's start still counts if it is acknowledged inside. Refusing at < callback keeps
    // the latency subtraction from wrapping.
    if (!window || !window->covers(at) || at < callback) return;
    // One NaN or infinity would spoil a running sum for the rest of the window, so a single bad
    // stage time discards the whole acknowledgement.
    if (!validStageTime(gpu) || !validStageTime(encode) || !validStageTime(decode) ||
        !validStageTime(render) || !validStageTime(ack)) {
        return;
    }
    if (tiles < 0 || tiles > largestGrid || bytes < 0 || bytes > largestMessage) return;
    if (window->previousACK) {
        // Still ahead of the first change to the window, so an acknowledgement that arrives out of
        // order counts nowhere, its bytes and stage times included.
        if (at < *window->previousACK) return;
        window->ackGaps.add(milliseconds(at, *window->previousACK));
    }
    window->previousACK = at;
    window->acknowledged += 1;
    double latency = milliseconds(at, callback);
    window->latency.add(latency);
    window->gpu += gpu;
    window->encode += encode;
    window->decode += decode;
    window->render += render;
    window->ack += ack;
    window->tiles += static_cast<double>(tiles);
    window->bytes += bytes;
    window->largestPacket = std::max(window->largestPacket, bytes);

    auto& slow = window->slowUpdates;
    // The list is kept slowest first, so back() is the one to beat, and a tie does not displace
    // it. With 40, 30 and 20 ms held, 25 ms is appended, sorted to 40, 30, 25, 20, and 20 is
    // dropped. The text is built after this test, sparing its cost for ordinary updates.
    if (detail && (slow.size() < slowUpdateLimit || latency > slow.back().latency)) {
        slow.push_back({latency, TextPrefix::characters(detail(), detailCharacters)});
        std::stable_sort(slow.begin(), slow.end(),
                         [](const SlowUpdate& a, const SlowUpdate& b) { return a.latency > b.latency; });
        if (slow.size() > slowUpdateLimit) slow.pop_back();
    }
}

std::optional<ScrollingReport> ScrollingMeasurement::finish(std::uint64_t at) {
    std::unique_ptr<Window> window;
    {
        std::lock_guard guard(lock_);
        // A call that comes too early leaves the window in place to go on recording. After a
        // successful one window_ is null, so a second finish returns nothing.
        if (!window_ || at < window_->end) return std::nullopt;
        window = std::move(window_);
    }
    // Without an acknowledgement the sums are 0, and dividing by 1 gives means of 0 instead of
    // NaN.
    double n = static_cast<double>(std::max<std::int64_t>(window->acknowledged, 1));
    ScrollingReport report;
    // Uses the window's set length, not the time at which finish was called, so a late call does
    // not lower the rates.
    report.seconds = static_cast<double>(window->end - window->start) / 1'000'000'000.0;
    report.captures = window->captures;
    report.encoded = window->encoded;
    report.unchanged = window->unchanged;
    report.acknowledged = window->acknowledged;
    report.captureGaps = window->captureGaps.summary();
    report.acknowledgementGaps = window->ackGaps.summary();
    report.latency = window->latency.summary();
    report.meanGPU = window->gpu / n;
    report.meanEncode = window->encode / n;
    report.meanDecode = window->decode / n;
    report.meanRender = window->render / n;
    report.meanACK = window->ack / n;
    report.meanTiles = window->tiles / n;
    report.largestPacketBytes = window->largestPacket;
    report.payloadBytes = window->bytes;
    for (auto& update : window->slowUpdates)
        report.slowUpdates.push_back(std::move(update.detail));
    return report;
}

void ScrollingMeasurement::cancel() {
    std::lock_guard guard(lock_);
    window_.reset();
}

}  // namespace morvane::diagnostics

/*
 * Collects the events of one capture stream into a Window and turns it into a report. begin
 * installs the Window; the record methods check an event against it, then update the totals, the
 * bucket of the event's second and, for captures and acknowledgements, the timing histograms.
 * finish takes the Window out and builds one interval per second from the buckets. The Window is
 * the only shared state, and lock_ guards the pointer to it and its contents while it is
 * installed.
 */
#include "diagnostics/performance_recording.h"

#include "diagnostics/performance_histogram.h"
#include "diagnostics/text_prefix.h"
#include "link/protocol_limits.h"
#include "link/varno_error.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

namespace morvane::diagnostics {

namespace {

constexpr std::size_t metadataCharacters = 2048;
constexpr std::uint64_t nanosecondsPerSecond = 1'000'000'000;
constexpr std::array<std::string_view, 3> knownCodecs = {"BC7", "BC1", "CPU tiles"};

// Needs later >= earlier: the subtraction is unsigned and would wrap to a huge value. 2500000 ns
// gives 2.5.
double milliseconds(std::uint64_t later, std::uint64_t earlier) {
    return static_cast<double>(later - earlier) / 1'000'000.0;
}

struct Stage {
    std::int64_t count = 0;
    double sum = 0;
    double maximum = 0;
};

// Sums for one elapsed second. The mean callback time is callbackSum over counts.acknowledged, so
// the two must grow together.
struct Bucket {
    PerformanceCounts counts;
    double callbackSum = 0;
    double callbackMax = 0;
    std::map<std::string, Stage> stages;
};

}  // namespace

// Everything known about one recording. The totals in `counts` and the per-second `buckets` are
// fed by the same events, so they have to be updated side by side.
struct PerformanceRecording::Window {
    StreamIdentity stream = nullptr;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::chrono::system_clock::time_point date;
    std::map<std::string, std::string> metadata;
    PerformanceCounts counts;
    std::map<std::int64_t, Bucket> buckets;
    std::map<std::string, PerformanceHistogram, std::less<>> timings;
    std::optional<std::uint64_t> previousCapture;
    std::optional<std::uint64_t> previousACK;
    std::optional<std::uint64_t> latestEvent;

    // The end is excluded, so an hour has bucket numbers 0 to 3599 and no event opens a 3601st.
    bool covers(std::uint64_t at) const { return start <= at && at < end; }

    // Creates the bucket on first use, so seconds without events take no memory. Call it only
    // after covers(at), since an earlier time would wrap. An event 2999999999 ns after the start
    // goes to bucket 2.
    Bucket& bucket(std::uint64_t at) {
        return buckets[static_cast<std::int64_t>((at - start) / nanosecondsPerSecond)];
    }

    void feed(std::string_view name, double value) {
        // The map's transparent comparison finds a string_view directly; a string is built only
        // for the first value of a name.
        auto found = timings.find(name);
        if (found == timings.end()) found = timings.emplace(std::string(name), PerformanceHistogram()).first;
        found->second.add(value);
    }

    // Takes the maximum because encode times are not checked for order, and captures and
    // acknowledgements are ordered only among themselves.
    void noteEvent(std::uint64_t at) { latestEvent = latestEvent ? std::max(*latestEvent, at) : at; }
};

// Defined here because unique_ptr needs the complete Window type to destroy it.
PerformanceRecording::PerformanceRecording() = default;
PerformanceRecording::~PerformanceRecording() = default;

void PerformanceRecording::begin(StreamIdentity stream, std::uint64_t start,
                                 std::chrono::system_clock::time_point date,
                                 const std::map<std::string, std::string>& metadata) {
    // Tested before the addition below, so `end` cannot wrap around.
    if (start > std::numeric_limits<std::uint64_t>::max() - maximumDuration) {
        throw link::VarnoError("Invalid recording start time.");
    }
    // The window is filled before the lock is taken, which keeps copying metadata from holding up
    // the recorders. If another recording is running, this one is dropped and the running one
    // stays as it was.
    auto window = std::make_unique<Window>();
    window->stream = stream;
    window->start = start;
    window->end = start + maximumDuration;
    window->date = date;
    for (const auto& [key, value] : metadata) {
        window->metadata.emplace(key, TextPrefix::characters(value, metadataCharacters));
    }

    std::lock_guard guard(lock_);
    if (window_) throw link::VarnoError("A performance recording is already running.");
    window_ = std::move(window);
}

void PerformanceRecording::recordCapture(StreamIdentity stream, std::uint64_t at, bool coalesced) {
    std::lock_guard guard(lock_);
    Window* window = window_.get();
    if (!window || window->stream != stream || !window->covers(at)) return;
    if (window->previousCapture) {
        // An older capture would make the unsigned gap wrap. An equal time is accepted and gives a
        // gap of 0; the first capture has no gap at all.
        if (at < *window->previousCapture) return;
        window->feed("captureCallbackGap", milliseconds(at, *window->previousCapture));
    }
    window->previousCapture = at;
    window->noteEvent(at);
    // One loop serves the totals and the second's bucket, so that both count the same events.
    for (PerformanceCounts* counts : {&window->counts, &window->bucket(at).counts}) {
        counts->captures += 1;
        if (coalesced) counts->coalesced += 1;
    }
}

// Takes no stream and sets no order between encodes. An encode is either encoded or unchanged, and
// a refresh is counted on top of that.
void PerformanceRecording::recordEncode(std::uint64_t at, bool changed, bool refresh) {
    std::lock_guard guard(lock_);
    Window* window = window_.get();
    if (!window || !window->covers(at)) return;
    window->noteEvent(at);
    for (PerformanceCounts* counts : {&window->counts, &window->bucket(at).counts}) {
        if (changed) {
            counts->encoded += 1;
        } else {
            counts->unchanged += 1;
        }
        if (refresh) counts->refreshes += 1;
    }
}

void PerformanceRecording::recordAcknowledgement(std::uint64_t at, std::uint64_t callback, std::int64_t bytes,
                                                 std::int64_t tiles, std::int64_t totalTiles,
                                                 std::string_view codec,
                                                 const std::map<std::string, double>& stages) {
    constexpr auto largestMessage = static_cast<std::int64_t>(link::ProtocolLimits::maximumMessage);
    constexpr auto largestGrid = static_cast<std::int64_t>(link::ProtocolLimits::maximumTiles);
    std::lock_guard guard(lock_);
    Window* window = window_.get();
    if (!window || !window->covers(at)) return;
    // The checks up to the order test run before the first change, so a refused acknowledgement
    // leaves no partial counts. This one also keeps the callback time from wrapping.
    if (at < callback) return;
    if (bytes < 0 || bytes > largestMessage) return;
    if (tiles < 0 || totalTiles < tiles) return;
    if (totalTiles < 1 || totalTiles > largestGrid) return;
    for (const auto& [name, value] : stages) {
        // NaN needs isfinite, because both comparisons are false for it.
        if (!std::isfinite(value) || value < 0 || value > PerformanceHistogram::largestValue) return;
    }
    if (window->previousACK && at < *window->previousACK) return;

    // Must run before previousACK is replaced, or the gap would come out as 0.
    if (window->previousACK) window->feed("gpuAcknowledgementGap", milliseconds(at, *window->previousACK));
    window->previousACK = at;
    double callbackTime = milliseconds(at, callback);
    window->feed("callbackToGPUAcknowledgement", callbackTime);
    for (const auto& [name, value] : stages)
        window->feed(name, value);
    // Other codec names share one key, which limits codecFrames to four entries whatever callers
    // pass.
    bool known = std::find(knownCodecs.begin(), knownCodecs.end(), codec) != knownCodecs.end();
    std::string counted = known ? std::string(codec) : std::string("unknown");
    window->noteEvent(at);

    Bucket& bucket = window->bucket(at);
    for (PerformanceCounts* counts : {&window->counts, &bucket.counts}) {
        counts->acknowledged += 1;
        counts->acknowledgedPayloadBytes += bytes;
        counts->codecFrames[counted] += 1;
        // A quarter tested in integers, without rounding: 25 of 100 tiles is dense, 24 of 100 and
        // 25 of 101 are not.
        if (tiles * 4 >= totalTiles) counts->denseAcknowledgements += 1;
    }
    bucket.callbackSum += callbackTime;
    if (bucket.callbackMax <= callbackTime) bucket.callbackMax = callbackTime;
    // Stages keep their own count because an acknowledgement need not carry all of them; dividing
    // by the acknowledgements would then lower the mean.
    for (const auto& [name, value] : stages) {
        Stage& stage = bucket.stages[name];
        stage.count += 1;
        stage.sum += value;
        if (stage.maximum <= value) stage.maximum = value;
    }
}

std::optional<PerformanceRecording::Progress> PerformanceRecording::progress(std::uint64_t at) const {
    std::lock_guard guard(lock_);
    if (!window_) return std::nullopt;
    Progress progress;
    // A time before the start reports 0 seconds instead of wrapping, and one past the end stays at
    // 3600.
    if (at > window_->start) {
        progress.seconds = static_cast<double>(std::min(at, window_->end) - window_->start) / 1'000'000'000.0;
    }
    progress.acknowledged = window_->counts.acknowledged;
    return progress;
}

std::optional<PerformanceRecordingReport> PerformanceRecording::finish(std::uint64_t at, std::string reason) {
    std::unique_ptr<Window> window;
    {
        // The lock is held only for the move. From then on the recorders see an idle instance, a
        // new begin can succeed, and the report is built from a window no other thread can reach.
        std::lock_guard guard(lock_);
        window = std::move(window_);
    }
    if (!window || at <= window->start) return std::nullopt;

    std::uint64_t stop = at;
    // Another thread may have recorded an event later than `at`. The added nanosecond puts it
    // inside the half-open span: with `at` 5 s after the start and an event at 5.2 s, the
    // recording lasts 5.200000001 s and has six intervals.
    if (window->latestEvent && *window->latestEvent + 1 > stop) stop = *window->latestEvent + 1;
    stop = std::min(stop, window->end);
    double durationSeconds = static_cast<double>(stop - window->start) / 1'000'000'000.0;
    auto seconds = static_cast<std::int64_t>(std::ceil(durationSeconds));

    PerformanceRecordingReport report;
    report.timeline.reserve(static_cast<std::size_t>(seconds));
    const Bucket empty;
    for (std::int64_t second = 0; second < seconds; ++second) {
        auto found = window->buckets.find(second);
        // Seconds without a bucket still get an interval with zero counts, so the timeline has no
        // holes.
        const Bucket& bucket = found != window->buckets.end() ? found->second : empty;
        // 2.5 seconds give lengths 1, 1 and 0.5. `second` stays below the duration, so the length
        // is above zero and can be divided by: 15 captures in the last half second are 30 per
        // second.
        double length = std::min(durationSeconds - static_cast<double>(second), 1.0);
        const PerformanceCounts& counts = bucket.counts;
        PerformanceInterval interval;
        interval.offsetSeconds = second;
        interval.durationSeconds = length;
        interval.counts = counts;
        interval.captureFPS = static_cast<double>(counts.captures) / length;
        interval.gpuAcknowledgedFPS = static_cast<double>(counts.acknowledged) / length;
        interval.payloadGbitPerSecond =
            static_cast<double>(counts.acknowledgedPayloadBytes) * 8 / length / 1'000'000'000;
        // Without acknowledgements there is no mean to divide out, and the optionals stay absent.
        if (counts.acknowledged > 0) {
            interval.callbackToACKMeanMS = bucket.callbackSum / static_cast<double>(counts.acknowledged);
            interval.callbackToACKMaximumMS = bucket.callbackMax;
        }
        for (const auto& [name, stage] : bucket.stages) {
            interval.stageMeansMS[name] = stage.sum / static_cast<double>(stage.count);
            interval.stageMaximaMS[name] = stage.maximum;
        }
        report.timeline.push_back(std::move(interval));
    }
    for (const auto& [name, histogram] : window->timings)
        report.timings.emplace(name, histogram.summary());

    report.schemaVersion = 1;
    report.metadata = std::move(window->metadata);
    report.startedAt = window->date;
    report.durationSeconds = durationSeconds;
    report.stopReason = std::move(reason);
    report.counts = std::move(window->counts);
    report.notes = PerformanceRecordingReport::recordingNotes();
    return report;
}

}  // namespace morvane::diagnostics

/*
 * Presents a finished recording as readable text and as JSON, and rebuilds one from JSON. text()
 * collects lines from the report's fields and joins them; toJson and fromJson mirror each other
 * member by member, handing nested values to their own types. jsonData puts the text and the JSON
 * into one export document. The report is plain data, so these methods work the same on one made
 * by a recording and on one read back.
 */
#include "diagnostics/performance_recording_report.h"

#include "diagnostics/performance_json.h"
#include "diagnostics/report_number_format.h"
#include "link/varno_error.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace morvane::diagnostics {

namespace {

std::string fixed(double value, int decimals) {
    return ReportNumberFormat::fixed(value, decimals);
}

std::string integer(std::int64_t value) {
    return ReportNumberFormat::integer(value);
}

// The intervals of at least one second (a rounding hair short still counts).
constexpr double wholeSecond = 0.999999;

}  // namespace

const std::vector<std::string>& PerformanceRecordingReport::recordingNotes() {
    // Built once, on the first call, and kept until the program ends, so the returned reference
    // stays valid. A report carries its own copy in `notes`, and text() prints that copy, so a
    // loaded report shows the notes it was saved with.
    static const std::vector<std::string> notes = {
        "GPU ACKs confirm receiver GPU work completed; they are not panel presentation timestamps or "
        "physical "
        "input-to-photon latency. Cursor latency is not measured.",
        "A static desktop can produce few or no updates. Zero-ACK seconds and gaps are not automatically "
        "stalls. "
        "A 24/30 fps video does not require 60 distinct frames each second.",
        "Coalesced captures are older pending captures replaced with a newer capture, not measured lost "
        "video "
        "frames. Quality refreshes may encode without a new capture.",
        "Counters use event time in the same recording window. In-flight frames at either boundary can make "
        "capture, encode and ACK counts differ.",
        "Percentiles use every observation in bounded histograms, with at most 2% or 0.05 ms upward "
        "quantization. Means, maxima and counts are not sampled.",
        "Timing stages overlap and must not be added together. Callback-to-ACK includes return travel. "
        "Socket "
        "writes measure kernel acceptance, not remote delivery.",
        "Payload throughput excludes protocol, encryption, TCP and USB overhead; it is not a cable speed "
        "test.",
        "BC7 and BC1 preserve resolution but compress colour lossily; codec counts and the timeline expose "
        "motion-quality changes.",
        "Only performance counters, supplied notes and setup metadata are recorded. No screen images, audio, "
        "typed text, browsing history or license keys are collected.",
    };
    return notes;
}

std::string PerformanceRecordingReport::text() const {
    std::vector<std::string> lines;
    lines.push_back("Morvane performance recording");
    auto activity = metadata.find("activity");
    // The activity gets a fixed place and a default; the loop over the metadata skips it so that
    // it is not printed twice.
    lines.push_back("Activity: " +
                    (activity != metadata.end() ? activity->second : std::string("Everyday use")));
    lines.push_back("Started: " + PerformanceJson::isoDate(startedAt));
    lines.push_back("Duration: " + fixed(durationSeconds, 2) + " seconds • ended: " + stopReason);
    for (const auto& [key, value] : metadata) {
        if (key != "activity") lines.push_back(key + ": " + value);
    }
    lines.push_back("");

    // Averages over the whole recording, partial last second included: 150 events in 60 seconds
    // are 2.5 per second. The duration must be above zero, which PerformanceRecording::finish
    // ensures.
    auto rate = [this](std::int64_t count) { return fixed(static_cast<double>(count) / durationSeconds, 2); };
    lines.push_back("Complete captures: " + rate(counts.captures) +
                    "/s • encoded updates: " + rate(counts.encoded) +
                    "/s • GPU-acknowledged updates: " + rate(counts.acknowledged) + "/s");
    lines.push_back("Captured " + integer(counts.captures) + " • encoded " + integer(counts.encoded) +
                    " • acknowledged " + integer(counts.acknowledged));
    lines.push_back("Unchanged captures omitted " + integer(counts.unchanged) +
                    " • older pending captures replaced " + integer(counts.coalesced) +
                    " • quality refreshes " + integer(counts.refreshes));
    auto payload = static_cast<double>(counts.acknowledgedPayloadBytes);
    // The rate uses decimal units and the total binary ones: 75000000000 bytes in 600 seconds are
    // 1 Gbit/s and about 71525.57 MiB.
    lines.push_back("Acknowledged payload: " + fixed(payload * 8 / durationSeconds / 1'000'000'000, 3) +
                    " Gbit/s mean • " + fixed(payload / 1'048'576, 2) + " MiB total");
    std::string codecs = "Acknowledged codecs: ";
    bool first = true;
    for (const auto& [name, count] : counts.codecFrames) {
        // The separator goes before every entry but the first; with no codecs the line holds just
        // its label.
        if (!first) codecs += ", ";
        codecs += name + ": " + integer(count);
        first = false;
    }
    lines.push_back(codecs);
    lines.push_back("Dense updates (at least 25% of tiles changed): " +
                    integer(counts.denseAcknowledgements));

    std::vector<double> wholeRates;
    std::int64_t zeroSeconds = 0;
    for (const auto& interval : timeline) {
        // Leaves out a short last interval, whose rate is scaled up from few events and could pass
        // for the minimum or maximum. A recording of 2.5 seconds gives two rates. Written as a
        // negation, the test also skips a NaN duration.
        if (!(interval.durationSeconds >= wholeSecond)) continue;
        wholeRates.push_back(interval.gpuAcknowledgedFPS);
        if (interval.counts.acknowledged == 0) zeroSeconds += 1;
    }
    // front() and back() need at least one rate, so a recording under a second has no such line.
    if (!wholeRates.empty()) {
        // NaN rates cannot come from a recording; keep them from upsetting the sort all the same.
        std::sort(wholeRates.begin(), wholeRates.end(),
                  [](double a, double b) { return std::isnan(b) ? !std::isnan(a) : a < b; });
        // With an even number of rates the median is the lower of the two middle ones: four rates
        // pick index 1, five pick index 2. It is therefore a rate that was measured, not an
        // average of two.
        lines.push_back("Whole-second GPU ACK rate: min " + fixed(wholeRates.front(), 0) + " / median " +
                        fixed(wholeRates[(wholeRates.size() - 1) / 2], 0) + " / max " +
                        fixed(wholeRates.back(), 0) + " updates/s; " + integer(zeroSeconds) +
                        " seconds with zero ACKs");
    }

    // The leading line break makes a blank line before the heading.
    lines.push_back("\nTiming distributions (milliseconds; percentiles cover the whole recording):");
    for (const auto& [name, timing] : timings) {
        // All five values are dereferenced below, so a distribution that lacks one of them is left
        // out whole.
        if (!timing.meanMS || !timing.p50MS || !timing.p95MS || !timing.p99MS || !timing.maximumMS) continue;
        lines.push_back(name + ": mean " + fixed(*timing.meanMS, 2) + " / p50 " + fixed(*timing.p50MS, 2) +
                        " / p95 " + fixed(*timing.p95MS, 2) + " / p99 " + fixed(*timing.p99MS, 2) +
                        " / max " + fixed(*timing.maximumMS, 2) + " (n=" + integer(timing.count) +
                        "; >50 ms=" + integer(timing.over50MS) + "; >100 ms=" + integer(timing.over100MS) +
                        ")");
    }
    lines.push_back("");
    lines.push_back("How to read this report:");
    for (const auto& note : notes)
        lines.push_back("• " + note);

    std::string text;
    // Breaks go between lines only, so the text does not end with one.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += '\n';
        text += lines[i];
    }
    return text;
}

nlohmann::json PerformanceRecordingReport::toJson() const {
    // Explicit object and array types keep an empty report at {} and [] instead of null, which
    // fromJson would refuse.
    nlohmann::json timingsJson = nlohmann::json::object();
    for (const auto& [name, timing] : timings)
        timingsJson[name] = timing.toJson();
    nlohmann::json timelineJson = nlohmann::json::array();
    for (const auto& interval : timeline)
        timelineJson.push_back(interval.toJson());
    // The library makes an object of this list because each element is a pair that starts with a
    // string. The start date is cut to whole seconds here, so a report read back can differ from
    // the original in that field.
    return {
        {"schemaVersion", schemaVersion},
        {"metadata", metadata.empty() ? nlohmann::json::object() : nlohmann::json(metadata)},
        {"startedAt", PerformanceJson::isoDate(startedAt)},
        {"durationSeconds", PerformanceJson::number(durationSeconds)},
        {"stopReason", stopReason},
        {"counts", counts.toJson()},
        {"timings", timingsJson},
        {"timeline", timelineJson},
        {"notes", notes.empty() ? nlohmann::json::array() : nlohmann::json(notes)},
    };
}

// Members are read in turn and the first bad one throws, so a caller never gets a half-filled
// report. It expects the object made by toJson, which in an export is the "recording" member and
// not the whole document.
PerformanceRecordingReport PerformanceRecordingReport::fromJson(const nlohmann::json& json) {
    PerformanceRecordingReport report;
    report.schemaVersion = PerformanceJson::readInteger(json, "schemaVersion");
    report.metadata = PerformanceJson::readStringMap(json, "metadata");
    // An offset other than Z is accepted and converted to UTC, so writing the report again gives
    // the same moment with a Z.
    auto startedAt = PerformanceJson::parseIsoDate(PerformanceJson::readString(json, "startedAt"));
    if (!startedAt) throw link::VarnoError("The performance document has no valid \"startedAt\" member.");
    report.startedAt = *startedAt;
    report.durationSeconds = PerformanceJson::readNumber(json, "durationSeconds");
    report.stopReason = PerformanceJson::readString(json, "stopReason");
    report.counts = PerformanceCounts::fromJson(PerformanceJson::member(json, "counts"));

    const auto& timingsJson = PerformanceJson::member(json, "timings");
    // items() also walks arrays, using the indexes as names, so without this test an array would
    // be read as timings called "0", "1" and so on.
    if (!timingsJson.is_object())
        throw link::VarnoError("The performance document has no valid \"timings\" member.");
    for (const auto& [name, timing] : timingsJson.items()) {
        report.timings.emplace(name, PerformanceDistribution::fromJson(timing));
    }
    const auto& timelineJson = PerformanceJson::member(json, "timeline");
    // A range loop over null has no elements and one over an object visits its values, so either
    // could otherwise pass as a timeline.
    if (!timelineJson.is_array())
        throw link::VarnoError("The performance document has no valid \"timeline\" member.");
    for (const auto& interval : timelineJson)
        report.timeline.push_back(PerformanceInterval::fromJson(interval));
    const auto& notesJson = PerformanceJson::member(json, "notes");
    if (!notesJson.is_array())
        throw link::VarnoError("The performance document has no valid \"notes\" member.");
    for (const auto& note : notesJson) {
        // Checked before get, so that a wrong type gives a VarnoError like the other members and
        // not the library's own exception.
        if (!note.is_string())
            throw link::VarnoError("The performance document has no valid \"notes\" member.");
        report.notes.push_back(note.get<std::string>());
    }
    return report;
}

std::string PerformanceRecordingReport::jsonData() const {
    // The summary is computed from the same fields as the recording, and fromJson does not read it
    // back. exportText sorts the keys, so "recording" comes before "summary" in the output
    // whatever the order here.
    nlohmann::json document = {{"summary", text()}, {"recording", toJson()}};
    return PerformanceJson::exportText(document);
}

}  // namespace morvane::diagnostics

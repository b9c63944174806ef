/*
 * Checks how a finished recording is presented: as readable text, and as a JSON export holding
 * that text beside the recording itself. A small session with known event times is replayed
 * through PerformanceRecording, and the report from finish is compared with figures worked out by
 * hand. Other tests fill a report's timeline directly to pin down the whole-second rates. The last
 * ones read the recording back from JSON and make sure that damaged documents raise VarnoError.
 */
#include "diagnostics/performance_recording_report.h"
#include "diagnostics/performance_recording.h"
#include "link/varno_error.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <limits>

namespace morvane::diagnostics {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t start = 7'000'000'000;
// Only the address matters: it tells the recording which stream a capture came from.
int stream = 0;

// Event times are nanosecond counts, separate from the calendar date given to begin.
constexpr std::uint64_t at(std::uint64_t milliseconds) {
    return start + milliseconds * 1'000'000;
}

// 2025-03-01T14:05:09.700Z
std::chrono::system_clock::time_point startDate() {
    using namespace std::chrono;
    // The 700 ms are there to show that the written date drops the fraction of a second.
    return sys_days(year(2025) / March / 1) + 14h + 5min + 9s + 700ms;
}

// Two and a half seconds of a small scrolling session.
PerformanceRecordingReport scrollingReport(std::string reason = "Stopped by user") {
    PerformanceRecording recording;
    recording.begin(&stream, start, startDate(), {{"activity", "Scrolling"}, {"display", "5K"}});
    // The flag on a capture says that it replaced an older pending one. The two flags on an encode
    // say whether an update was produced and whether it was a quality refresh, so the encode at
    // 1600 ms counts as unchanged and as a refresh.
    recording.recordCapture(&stream, at(100), false);
    recording.recordEncode(at(150), true, false);
    recording.recordCapture(&stream, at(200), true);
    // 450 of 1800 tiles is exactly 25%, the lowest share that counts as dense. Both
    // acknowledgements come 200 ms after their captures. The later one names its codec in lower
    // case, which is not recognised and is counted as unknown.
    recording.recordAcknowledgement(at(300), at(100), 1'048'576, 450, 1800, "BC7", {{"encode", 5}});
    recording.recordCapture(&stream, at(1500), false);
    recording.recordEncode(at(1600), false, true);
    recording.recordAcknowledgement(at(1700), at(1500), 524'288, 10, 1800, "bc1", {{"encode", 7}});
    return *recording.finish(at(2500), std::move(reason));
}

std::string notesText() {
    std::string text;
    // The notes are taken from the code under test, so rewording them does not break the
    // comparisons. Putting the newline before each bullet leaves the text without one at its end.
    for (const auto& note : PerformanceRecordingReport::recordingNotes())
        text += "\n• " + note;
    return text;
}

TEST(PerformanceRecordingReport, TextOfARecording) {
    // Rates divide by 2.5 seconds: 3 captures give 1.20/s. The payload of 1,572,864 bytes is
    // 12,582,912 bits, about 5.03 Mbit/s or 0.005 Gbit/s. Capture gaps are 100 and 1300 ms; the
    // p50 of 100.33 is the upper edge of the bin holding 100, and 100 itself is not over 100 ms.
    // The whole-second rates cover the first two seconds, with one acknowledgement each, and leave
    // out the final half second.
    const std::string expected =
        "Morvane performance recording\n"
        "Activity: Scrolling\n"
        "Started: 2025-03-01T14:05:09Z\n"
        "Duration: 2.50 seconds • ended: Stopped by user\n"
        "display: 5K\n"
        "\n"
        "Complete captures: 1.20/s • encoded updates: 0.40/s • GPU-acknowledged updates: 0.80/s\n"
        "Captured 3 • encoded 1 • acknowledged 2\n"
        "Unchanged captures omitted 1 • older pending captures replaced 1 • quality refreshes 1\n"
        "Acknowledged payload: 0.005 Gbit/s mean • 1.50 MiB total\n"
        "Acknowledged codecs: BC7: 1, unknown: 1\n"
        "Dense updates (at least 25% of tiles changed): 1\n"
        "Whole-second GPU ACK rate: min 1 / median 1 / max 1 updates/s; 0 seconds with zero ACKs\n"
        "\n"
        "Timing distributions (milliseconds; percentiles cover the whole recording):\n"
        "callbackToGPUAcknowledgement: mean 200.00 / p50 200.00 / p95 200.00 / p99 200.00 / max 200.00 "
        "(n=2; >50 ms=2; >100 ms=2)\n"
        "captureCallbackGap: mean 700.00 / p50 100.33 / p95 1300.00 / p99 1300.00 / max 1300.00 "
        "(n=2; >50 ms=2; >100 ms=1)\n"
        "encode: mean 6.00 / p50 5.04 / p95 7.00 / p99 7.00 / max 7.00 (n=2; >50 ms=0; >100 ms=0)\n"
        "gpuAcknowledgementGap: mean 1400.00 / p50 1400.00 / p95 1400.00 / p99 1400.00 / max 1400.00 "
        "(n=1; >50 ms=1; >100 ms=1)\n"
        "\n"
        "How to read this report:" +
        notesText();
    EXPECT_EQ(scrollingReport().text(), expected);
}

TEST(PerformanceRecordingReport, TextWithoutMetadataOrEvents) {
    PerformanceRecording recording;
    recording.begin(&stream, start, std::chrono::system_clock::time_point(), {});
    // Without an activity in the metadata the text falls back to "Everyday use". Half a second
    // contains no whole second, so the rate line is missing altogether, and so are the timing
    // lines.
    const std::string expected =
        "Morvane performance recording\n"
        "Activity: Everyday use\n"
        "Started: 1970-01-01T00:00:00Z\n"
        "Duration: 0.50 seconds • ended: Timer\n"
        "\n"
        "Complete captures: 0.00/s • encoded updates: 0.00/s • GPU-acknowledged updates: 0.00/s\n"
        "Captured 0 • encoded 0 • acknowledged 0\n"
        "Unchanged captures omitted 0 • older pending captures replaced 0 • quality refreshes 0\n"
        "Acknowledged payload: 0.000 Gbit/s mean • 0.00 MiB total\n"
        "Acknowledged codecs: \n"
        "Dense updates (at least 25% of tiles changed): 0\n"
        "\n"
        "Timing distributions (milliseconds; percentiles cover the whole recording):\n"
        "\n"
        "How to read this report:" +
        notesText();
    EXPECT_EQ(recording.finish(at(500), "Timer")->text(), expected);
}

TEST(PerformanceRecordingReport, WholeSecondRates) {
    auto second = [](double duration, double rate, std::int64_t acknowledged) {
        PerformanceInterval interval;
        interval.durationSeconds = duration;
        interval.gpuAcknowledgedFPS = rate;
        interval.counts.acknowledged = acknowledged;
        return interval;
    };
    // Cuts the rate line out of the text, or gives an empty string when the report has none.
    auto rateLine = [](const PerformanceRecordingReport& report) -> std::string {
        std::string text = report.text();
        auto begin = text.find("Whole-second");
        if (begin == std::string::npos) return "";
        return text.substr(begin, text.find('\n', begin) - begin);
    };
    PerformanceRecordingReport report;
    report.durationSeconds = 4.5;
    // The sorted rates are 10, 20, 30 and 40; with an even number the median is the lower middle
    // one, 20. The half second is skipped, otherwise its rate of 100 would be the maximum.
    report.timeline = {second(1, 40, 40), second(1, 10, 10), second(1, 30, 30), second(1, 20, 20),
                       second(0.5, 100, 50)};
    EXPECT_EQ(rateLine(report),
              "Whole-second GPU ACK rate: min 10 / median 20 / max 40 updates/s; 0 seconds with zero ACKs");

    // A second short by half a microsecond still counts as whole, which allows for rounding in the
    // durations. One short by two microseconds, as in the next case, does not.
    report.timeline = {second(1, 0, 0), second(0.9999995, 3, 3), second(1, 0, 0)};
    EXPECT_EQ(rateLine(report),
              "Whole-second GPU ACK rate: min 0 / median 0 / max 3 updates/s; 2 seconds with zero ACKs");

    report.timeline = {second(0.999998, 3, 3)};
    EXPECT_EQ(rateLine(report), "");
}

TEST(PerformanceRecordingReport, EmptyTimingIsOnlyInTheExport) {
    constexpr std::uint64_t twoDays = 2ull * 86'400 * 1'000'000'000;
    PerformanceRecording recording;
    recording.begin(&stream, twoDays, startDate(), {});
    // The capture time of 0 lies two days before the acknowledgement, beyond the histogram's limit
    // of one day. The timing entry therefore exists with a count of zero: the text leaves it out,
    // while the export keeps its counters.
    recording.recordAcknowledgement(twoDays + 5, 0, 1, 1, 1, "BC1", {});
    auto report = recording.finish(twoDays + 10, "Done");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->text().find("callbackToGPUAcknowledgement"), std::string::npos);
    nlohmann::json document = nlohmann::json::parse(report->jsonData());
    const nlohmann::json& timing = document["recording"]["timings"]["callbackToGPUAcknowledgement"];
    EXPECT_EQ(timing, (nlohmann::json{{"count", 0}, {"over25MS", 0}, {"over50MS", 0}, {"over100MS", 0}}));
}

TEST(PerformanceRecordingReport, ExportDocument) {
    PerformanceRecordingReport report = scrollingReport("Paused/stopped");
    std::string data = report.jsonData();
    nlohmann::json document = nlohmann::json::parse(data);
    ASSERT_EQ(document.size(), 2u);
    EXPECT_EQ(document["summary"], report.text());
    std::vector<std::string> keys;
    for (const auto& item : document["recording"].items())
        keys.push_back(item.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"counts", "durationSeconds", "metadata", "notes", "schemaVersion",
                                        "startedAt", "stopReason", "timeline", "timings"}));
    EXPECT_EQ(document["recording"]["startedAt"], "2025-03-01T14:05:09Z");
    EXPECT_EQ(document["recording"]["schemaVersion"], 1);
    EXPECT_EQ(document["recording"]["timeline"].size(), 3u);
    // The second acknowledgement, at 1.7 s, falls in interval 1. Interval 2 runs from 2.0 to 2.5 s
    // and has none, so its mean is omitted, while its stage means remain as an empty object.
    EXPECT_TRUE(document["recording"]["timeline"][1].contains("callbackToACKMeanMS"));
    EXPECT_FALSE(document["recording"]["timeline"][2].contains("callbackToACKMeanMS"));
    EXPECT_EQ(document["recording"]["timeline"][2]["stageMeansMS"], nlohmann::json::object());

    // Indented, keys sorted, and slashes escaped as the export has always been written.
    EXPECT_LT(data.find("\"recording\""), data.find("\"summary\""));
    EXPECT_NE(data.find("\n  \"recording\": {\n"), std::string::npos);
    // JSON parsers read an escaped slash and a plain one alike, so this form can be checked only
    // on the raw string, not on the parsed document.
    EXPECT_NE(data.find("\"Paused\\/stopped\""), std::string::npos);
    EXPECT_NE(data.find("24\\/30 fps"), std::string::npos);
    EXPECT_EQ(data.find("Paused/stopped"), std::string::npos);

    // The recording reads back unchanged, apart from the date's fraction of a second.
    PerformanceRecordingReport readBack = PerformanceRecordingReport::fromJson(document["recording"]);
    // The date is written in whole seconds, so the original has to lose its 700 ms before the two
    // can be equal.
    report.startedAt = std::chrono::floor<std::chrono::seconds>(report.startedAt);
    EXPECT_EQ(readBack, report);
}

TEST(PerformanceRecordingReport, ExportRefusesWhatJsonCannotHold) {
    PerformanceRecordingReport report = scrollingReport();
    report.durationSeconds = std::numeric_limits<double>::quiet_NaN();
    // The text can still print a NaN duration, but JSON has no way to write one.
    EXPECT_THROW(report.jsonData(), link::VarnoError);
    EXPECT_NO_THROW(report.text());

    // These bytes are not valid UTF-8. Here the exception is nlohmann's own, so callers of
    // jsonData may meet two kinds of error.
    report = scrollingReport("\xFF\xFE");
    EXPECT_THROW(report.jsonData(), nlohmann::json::type_error);
}

TEST(PerformanceRecordingReport, ReadingBackRefusesMalformedDocuments) {
    nlohmann::json good = scrollingReport().toJson();
    EXPECT_NO_THROW(PerformanceRecordingReport::fromJson(good));
    for (const char* key : {"counts", "durationSeconds", "metadata", "notes", "schemaVersion", "startedAt",
                            "stopReason", "timeline", "timings"}) {
        nlohmann::json missing = good;
        missing.erase(key);
        EXPECT_THROW(PerformanceRecordingReport::fromJson(missing), link::VarnoError) << key;
    }
    // In turn: a day that does not exist, a space in place of the T, no time zone, no date at all,
    // hour 24, and a well-formed date in a year beyond 2262, where a signed 64-bit count of
    // nanoseconds since 1970 ends.
    for (const char* date : {"2025-02-30T00:00:00Z", "2025-03-01 14:05:09Z", "2025-03-01T14:05:09",
                             "yesterday", "2025-03-01T24:00:00Z", "9999-12-31T23:59:59Z"}) {
        nlohmann::json wrong = good;
        wrong["startedAt"] = date;
        EXPECT_THROW(PerformanceRecordingReport::fromJson(wrong), link::VarnoError) << date;
    }
    nlohmann::json offset = good;
    // 15:05:09 at one hour ahead of UTC is 14:05:09Z, the same instant as the original, so offsets
    // are applied rather than refused.
    offset["startedAt"] = "2025-03-01T15:05:09+01:00";
    EXPECT_EQ(PerformanceRecordingReport::fromJson(offset).startedAt,
              std::chrono::floor<std::chrono::seconds>(startDate()));
    nlohmann::json badNote = good;
    badNote["notes"].push_back(3);
    EXPECT_THROW(PerformanceRecordingReport::fromJson(badNote), link::VarnoError);
    nlohmann::json badInterval = good;
    // Checks that an error deep inside an interval's counts reaches the caller and refuses the
    // whole report.
    badInterval["timeline"][0]["counts"]["codecFrames"] = nlohmann::json::array();
    EXPECT_THROW(PerformanceRecordingReport::fromJson(badInterval), link::VarnoError);
}

}  // namespace
}  // namespace morvane::diagnostics

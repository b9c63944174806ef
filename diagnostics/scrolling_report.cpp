/*
 * Renders a finished activity measurement as text for people. The rates and the three timing lines
 * always appear, while the stage means, the percentile note and the slowest updates are added when
 * there is data for them. The figures come ready from the report's fields; just the rates and unit
 * conversions are worked out here.
 */
#include "diagnostics/scrolling_report.h"

#include "diagnostics/report_number_format.h"

namespace morvane::diagnostics {

namespace {

std::string fixed(double value, int decimals) {
    return ReportNumberFormat::fixed(value, decimals);
}

std::string integer(std::int64_t value) {
    return ReportNumberFormat::integer(value);
}

}  // namespace

std::string ScrollingReport::text() const {
    // The rates divide by seconds, which must not be 0. 600 captures in 10 seconds read "60.0/s".
    std::string text = "Frozen activity measurement — " + fixed(seconds, 1) + " seconds\nComplete captures " +
                       fixed(captureFPS(), 1) + "/s • changing updates encoded " + fixed(encodedFPS(), 1) +
                       "/s • GPU ACKs " + fixed(acknowledgementFPS(), 1) + "/s\nCaptured " +
                       integer(captures) + " • encoded " + integer(encoded) +
                       " • identical captures omitted " + integer(unchanged) + " • acknowledged " +
                       integer(acknowledged);
    text += "\nCapture gaps: " + captureGaps.text() + "; " + integer(captureGaps.over25) + " over 25 ms";
    text += "\nACK gaps: " + acknowledgementGaps.text() + "; " + integer(acknowledgementGaps.over25) +
            " over 25 ms";
    text += "\nCallback-to-ACK: " + latency.text();
    // With nothing acknowledged, means of 0.0 ms would read like very fast stages, so the block is
    // left out.
    if (acknowledged > 0) {
        // The packet size is in binary MiB, the throughput in decimal gigabits: 125,000,000 bytes
        // in 10 seconds are 1,000,000,000 bits, printed as "0.100 Gbit/s".
        text += "\nWhole-test mean GPU/collect " + fixed(meanGPU, 1) + " / encode " + fixed(meanEncode, 1) +
                " / iMac decode " + fixed(meanDecode, 1) + " / render-queue " + fixed(meanRender, 1) +
                " / frame ACK " + fixed(meanACK, 1) + " ms\nMean " + fixed(meanTiles, 0) +
                " tiles • largest acknowledged packet " +
                fixed(static_cast<double>(largestPacketBytes) / 1'048'576, 2) + " MiB • " +
                fixed(static_cast<double>(payloadBytes) * 8 / seconds / 1'000'000'000, 3) +
                " Gbit/s acknowledged payload";
    }
    // One series that holds fewer samples than observations is enough for the note, since its
    // percentiles then describe just part of the test.
    if (captureGaps.sampled < captureGaps.count || acknowledgementGaps.sampled < acknowledgementGaps.count ||
        latency.sampled < latency.count) {
        text +=
            "\nPercentiles use the first 4096 observations; counts, means and maxima cover the whole test.";
    }
    if (!slowUpdates.empty()) {
        text += "\n\nSlowest callback-to-ACK updates within this test:\n";
        for (std::size_t i = 0; i < slowUpdates.size(); ++i) {
            // The line feed goes between entries, not after the last, because the closing
            // paragraph brings its own.
            if (i > 0) text += '\n';
            text += slowUpdates[i];
        }
    }
    text +=
        "\nEach counter covers the same fixed time window. Identical/coalesced captures and in-flight "
        "boundary "
        "frames can make counts differ. ACK cadence is measured on the Host, not physical panel "
        "presentation. "
        "Pauses during this test remain part of its result.";
    return text;
}

}  // namespace morvane::diagnostics

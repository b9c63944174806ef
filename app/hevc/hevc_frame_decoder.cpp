/*
 * Measures per-frame decode time by driving an HEVCFrameDecoder over a clip. Each sample goes
 * through send(), receive() and finish() in that order within one clock interval, so the decoder
 * has to yield one picture per sample. An exception from a step ends the measurement without a
 * result.
 */
#include "app/hevc/hevc_frame_decoder.h"

#include "app/hevc/hevc_stopped.h"

#include <algorithm>
#include <vector>

namespace morvane::app {

std::chrono::nanoseconds HEVCFrameDecoder::steadyClock() {
    return std::chrono::steady_clock::now().time_since_epoch();
}

HEVCDecodeResult HEVCFrameDecoder::time(HEVCFrameDecoder& decoder, const HEVCClip& clip, const Clock& clock,
                                        const HEVCCheck::Stop& stop) {
    HEVCDecodeResult result;
    bool reported = false;
    std::vector<double> times;
    for (int pass = 0; pass < 3; ++pass) {
        if (pass > 0) decoder.restart();
        for (const HEVCClip::Sample& sample : clip.samples) {
            if (stop && stop()) throw HEVCStopped();
            const std::chrono::nanoseconds begin = clock();
            decoder.send(sample);
            const bool hardware = decoder.receive();
            decoder.finish();
            const std::chrono::nanoseconds elapsed = clock() - begin;
            if (!reported) result.usedHardware = hardware;
            reported = true;
            // A 12-sample clip gives 24 times from passes 1 and 2. An elapsed 16,600,000 ns is
            // stored as 16.6 ms.
            if (pass > 0) times.push_back(static_cast<double>(elapsed.count()) / 1e6);
        }
    }
    double sum = 0;
    for (double time : times) {
        sum += time;
        result.max = std::max(result.max, time);
    }
    result.mean = times.empty() ? 0 : sum / static_cast<double>(times.size());
    return result;
}

}  // namespace morvane::app

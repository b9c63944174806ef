#pragma once

#include "app/hevc/hevc_check.h"

#include <chrono>
#include <functional>

namespace morvane::app {

// A decoder as the HEVC test times it, one frame at a time in three steps. A hardware decoder may
// hand back a picture that is still being decoded on the GPU, so a frame counts as decoded only once
// finish() returns. Each step throws VarnoError; any thread, one at a time.
class HEVCFrameDecoder {
  public:
    virtual ~HEVCFrameDecoder() = default;

    // Hands one sample to the decoder.
    virtual void send(const HEVCClip::Sample& sample) = 0;
    // Takes the sample's picture ("Decoder returned no picture." without one); true when it lies in
    // video memory, that is when the decoder ran in hardware.
    virtual bool receive() = 0;
    // Returns once the decoder has finished that picture, and lets the picture go.
    virtual void finish() = 0;
    // Drops what the decoder holds, so the clip can be decoded again from its first sample.
    virtual void restart() = 0;

    // Monotonic time.
    using Clock = std::function<std::chrono::nanoseconds()>;
    static std::chrono::nanoseconds steadyClock();

    // Decodes the clip three times, the first only to warm the decoder up, and times each frame of
    // the other two from before send() to after finish(). Asks `stop` before every frame and throws
    // HEVCStopped once it answers true. `usedHardware` is what the first picture said.
    static HEVCDecodeResult time(HEVCFrameDecoder& decoder, const HEVCClip& clip,
                                 const Clock& clock = steadyClock, const HEVCCheck::Stop& stop = {});
};

}  // namespace morvane::app

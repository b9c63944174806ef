#pragma once

#include "app/hevc/hevc_frame_decoder.h"
#include "app/hevc/libav_handles.h"

namespace morvane::app {

// libavcodec's HEVC decoder for one clip. In hardware it decodes only to VA-API surfaces, never
// falling back to software in silence, and finish() waits for the surface with vaSyncSurface: the
// picture libavcodec returns may still be decoding on the GPU. In software the decoder returns
// finished pictures. Throws VarnoError "No HEVC decoder." or "create decoder failed (…)".
class LibavHEVCDecoder final : public HEVCFrameDecoder {
  public:
    LibavHEVCDecoder(const HEVCClip& clip, bool hardware);

    void send(const HEVCClip::Sample& sample) override;
    bool receive() override;
    void finish() override;
    void restart() override;

  private:
    libav::Buffer device_;
    libav::Context decoder_;
    libav::Packet packet_;
    libav::Frame picture_;
};

}  // namespace morvane::app

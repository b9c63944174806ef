#pragma once

#include "tools/synthetic_desktop.h"

#include "codec/tile_encoder.h"

#include <cstdint>
#include <vector>

namespace morvane::tools {

// The "QKT2" desktop updates of a synthetic desktop, one per frame id from 1 on. Live: every frame is
// painted and encoded when asked for. Replayed: a few frames are encoded up front and sent again in
// a cycle with their frame ids rewritten, so sending costs nothing but the copy and the figures
// measure the receiver. The first update is always full.
class FramePackets {
  public:
    FramePackets(std::int64_t width, std::int64_t height, double changedShare);

    // Encodes the full first update and `partials` more (none: every update is full) for replay.
    void prepareReplay(std::size_t partials);
    bool replaying() const { return !prepared_.empty(); }

    // The update with this id; ids must come in order from 1. Valid until the next call.
    const std::vector<std::uint8_t>& packet(std::uint64_t id);

    const SyntheticDesktop& desktop() const { return desktop_; }

  private:
    std::vector<std::uint8_t> encodeNext(std::uint64_t id);

    SyntheticDesktop desktop_;
    codec::TileEncoder encoder_;
    bool fullOnly_ = false;
    std::vector<std::vector<std::uint8_t>> prepared_;
    std::vector<std::uint8_t> live_;
};

// Rewrites the frame id of a "QKT2" packet in place (big-endian at byte 16).
void setPacketID(std::vector<std::uint8_t>& packet, std::uint64_t id);

}  // namespace morvane::tools

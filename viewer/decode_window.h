#pragma once

#include "link/frame_acknowledgement.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace morvane::viewer {

// Where one session's frames are between their arrival and their acknowledgement. A new session
// and the end of one both start from reset().
struct DecodeWindow {
    // Frames on the decode queue, and everything sent through it (those frames and the messages
    // that arrived behind them) that is not back yet.
    std::size_t decoding = 0;
    std::size_t behind = 0;
    // A close of the peer that came while earlier frames were still being decoded: the session ends
    // with it once they are back, unless one of them fails first.
    std::optional<std::string> closeBehind;
    // Frames handed to the renderer and not yet acknowledged.
    std::size_t rendering = 0;
    // Rendered frames waiting for the ones before them, by id, and the id acknowledged next.
    std::map<std::uint64_t, link::FrameAcknowledgement> completed;
    std::uint64_t nextAcknowledgement = 1;

    void reset() { *this = DecodeWindow(); }
    // Frames that hold one of the decoder's upload slots.
    std::size_t inUse() const { return decoding + rendering; }
};

}  // namespace morvane::viewer

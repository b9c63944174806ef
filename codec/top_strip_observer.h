#pragma once

#include <cstdint>
#include <span>

namespace morvane::codec {

// Told by the sending side's texture encoder about the top rows of each captured frame, for a
// diagnostic that watches them; the encoder has none unless its owner gives it one. Both calls
// come on the encoder's thread and must not throw.
class TopStripObserver {
  public:
    // Height of the strip handed over: the top min(picture height, rows) rows.
    static constexpr std::int64_t rows = 128;

    virtual ~TopStripObserver() = default;

    // One frame: the changed tile numbers inside the strip (128 x 64 tiles numbered row by row over
    // ceil(width / 128) columns), this frame's strip, the previous frame's strip, the picture width
    // and the strip's row count. Strips are rows of width x 4 bytes (B, G, R, A), tightly packed.
    virtual void observe(std::span<const std::uint16_t> tiles, std::span<const std::uint8_t> current,
                         std::span<const std::uint8_t> previous, std::int64_t width, std::int64_t rows) = 0;
    // The picture changed size: nothing seen so far carries over.
    virtual void reset() = 0;
};

}  // namespace morvane::codec

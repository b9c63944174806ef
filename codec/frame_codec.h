#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "codec/decoded_frame.h"
#include "link/protocol_limits.h"
#include "platform/image/pixel_buffer.h"

namespace morvane::codec {

// The whole-frame packet ("QK5K") of the sending side: every packet carries the complete picture,
// as its pixels or as the XOR with the previous frame's pixels, stored or as one LZ4 stream. Ids
// rise by exactly one from packet to packet; a key frame does not restart them. Stateless: the
// callers keep the previous frame of their chain.
class FrameCodec {
  public:
    // The largest protocol message of the system.
    static constexpr std::size_t maximumPacket = link::ProtocolLimits::maximumMessage;

    // The captured frame's pixels, tightly packed. Throws VarnoError "Capture did not return
    // supported BGRA pixels (maximum 5120 × 2880).", "Could not lock the captured frame.", "Empty
    // captured frame." or "Invalid capture stride.".
    static std::vector<std::uint8_t> pack(platform::image::PixelBuffer& buffer);

    // One packet of width x height pixels: an LZ4-compressed delta against `previous` when that has
    // the same length and compresses, else the compressed pixels, else the stored pixels. Throws
    // VarnoError "Invalid frame dimensions." or "Could not encode frame header." (id 0).
    static std::vector<std::uint8_t> encode(std::span<const std::uint8_t> pixels,
                                            std::optional<std::span<const std::uint8_t>> previous,
                                            std::int64_t width, std::int64_t height, std::uint64_t id);

    // The byte-wise XOR of two buffers of equal length (std::invalid_argument otherwise).
    static std::vector<std::uint8_t> xorBytes(std::span<const std::uint8_t> a,
                                              std::span<const std::uint8_t> b);

    // The frame a packet carries, given the frame decoded before it (none for the first). Throws
    // VarnoError "Rejected an invalid frame header.", "Frame sequence is out of order.", "Frame
    // decompression failed." or "A delta frame has no matching baseline.", tested in that order.
    static DecodedFrame decode(std::span<const std::uint8_t> packet, const DecodedFrame* previous);
};

}  // namespace morvane::codec

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "codec/encoded_tiles.h"
#include "codec/tile_storage.h"
#include "link/protocol_limits.h"
#include "platform/compression/parallel_lz4_encoder.h"
#include "platform/image/pixel_buffer.h"

namespace morvane::codec {

// The sending side's raw tile encoder: keeps the picture as last sent (the baseline), lists the
// tiles that differ from it and writes them as a "QKT2" packet, LZ4-compressed when that is
// smaller. The first call and every size change send every tile. The baseline matches what the
// receiver holds only while every packet is delivered and decoded in order. Comparison, copying
// and compression run side by side on the parallel loop; each call returns when they are done.
class TileEncoder {
  public:
    TileEncoder() = default;

    // Encodes a captured BGRA picture; none when no tile changed. Throws VarnoError "Could not read
    // the BGRA capture." (another format, or the buffer does not lock) or "Empty capture.", then
    // whatever the other encode throws. The buffer is locked for reading during the call only.
    std::optional<EncodedTiles> encode(platform::image::PixelBuffer& buffer, std::uint64_t id);

    // Encodes BGRA pixels with `stride` bytes per row; none when no tile changed. Throws VarnoError
    // "Invalid tile capture dimensions.", "Missing tile buffers.", "Could not collect changed
    // tiles.", "Could not encode tile header." or the allocation texts of TileStorage. A header
    // refusal comes after the baseline has moved on to this picture.
    std::optional<EncodedTiles> encode(const std::uint8_t* source, std::size_t stride, std::int64_t width,
                                       std::int64_t height, std::uint64_t id);

    // Hands back the buffer of a packet this encoder made once it has been sent, so that the next
    // packet is written into it instead of into fresh memory zeroed first (tens of megabytes).
    void reusePacket(std::vector<std::uint8_t>&& packet);

  private:
    std::vector<std::uint8_t> packetBuffer(std::size_t size);

    std::shared_ptr<TileStorage> baseline_;
    // The LZ4 runs of the current call; the tiles themselves are gathered run by run into the
    // compressor's own buffers, or straight into the packet when they travel uncompressed.
    std::shared_ptr<TileStorage> compressed_;
    std::int64_t width_ = 0;
    std::int64_t height_ = 0;
    std::array<std::uint16_t, link::ProtocolLimits::maximumTiles> indices_{};
    // Per tile of the current call: its first changed row, or -1 while it matches the baseline.
    std::array<std::int16_t, link::ProtocolLimits::maximumTiles> firstChanged_{};
    platform::compression::ParallelLz4Encoder lz4_;
    std::vector<std::uint8_t> spare_;
};

}  // namespace morvane::codec

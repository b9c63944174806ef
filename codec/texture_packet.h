#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "codec/block_payload.h"
#include "codec/desktop_texture_format.h"

namespace morvane::codec {

// The texture block packet ("QKBC"), all integers big-endian:
//   0 "QKBC", 4 version 1, 5 format (1 BC1, 7 BC7), 6 payload flags (0, 2 or 4), 7 full (0 or 1),
//   8 width, 12 height (multiples of 4), 16 id (64 bits), 24 count, 28 raw size (count x tile
//   bytes), 32 payload size, 36 reserved 0; then `count` 16-bit tile numbers and the payload.
// The expanded blocks are grouped in runs of consecutive tiles within one tile row; a run of L
// tiles at list position k occupies bytes k x tile bytes onwards as 16 block rows of 32 x L blocks.
// Writer, decoder and uploader share these helpers.
class TexturePacket {
  public:
    static constexpr std::size_t headerBytes = 40;
    static constexpr std::uint8_t version = 1;

    // The whole packet: header, tile numbers and payload, with room reserved up front. Width,
    // height, count, raw size and payload size must fit in 32 bits and the flags in 8.
    static std::vector<std::uint8_t> make(std::uint32_t width, std::uint32_t height, std::uint64_t id,
                                          bool full, DesktopTextureFormat format,
                                          std::span<const std::uint16_t> indices, std::uint32_t rawSize,
                                          const BlockPayload& payload);

    // The big-endian 32-bit value at `offset`; throws std::out_of_range past the end.
    static std::uint32_t word(std::span<const std::uint8_t> bytes, std::size_t offset);

    // Calls body(first tile, run length, list position) once per run of the list, in list order. A
    // run grows while the next number is one more than the last and in the same tile row of a
    // picture `columns` tiles wide (at least 1; std::invalid_argument otherwise).
    static void runs(std::span<const std::uint16_t> indices, std::int64_t columns,
                     const std::function<void(std::uint16_t, std::int64_t, std::int64_t)>& body);
};

}  // namespace morvane::codec

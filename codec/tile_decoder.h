#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "codec/tile_update.h"
#include "codec/update_sequence.h"
#include "platform/compression/parallel_lz4_decoder.h"

namespace morvane::codec {

// Checks and unpacks raw tile packets ("QKT2") of one session into tile updates. The first
// accepted update must be full with id 1, each later one must carry the next id, and a partial
// update needs an earlier one of the same size. A refused packet leaves the sequence state as it
// was. The tile data of update `id` goes into upload slot `id` mod `uploadSlotCount`, so the data of the
// update before it, which the renderer may still read, is never overwritten.
class TileDecoder {
  public:
    TileDecoder() = default;

    // Throws VarnoError "Invalid tile packet.", "Tile sequence is out of order.", "Tile update has
    // no matching display baseline.", "Missing tile upload memory.", "Tile decompression failed."
    // or the allocation texts of TileStorage.
    TileUpdate decode(std::span<const std::uint8_t> packet);

  private:
    UpdateSequence sequence_;
    // Large payloads expand on the parallel loop.
    platform::compression::ParallelLz4Decoder lz4_;
};

}  // namespace morvane::codec

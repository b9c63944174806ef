#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "codec/block_compression_workspace.h"
#include "codec/tile_update.h"
#include "codec/update_sequence.h"

namespace morvane::codec {

// Checks and unpacks palette block packets ("QKG3") of one session into tile updates with block
// metadata. Besides header, length, table and sequence it checks every tile's words after
// expansion, so the GPU can rebuild the blocks without bounds checks of its own. The first
// accepted update must be full with id 1; a partial update needs an earlier one of the same size.
// A refused packet leaves the sequence state as it was; update `id` writes into slot `id` mod
// `uploadSlotCount`.
class BlockDecoder {
  public:
    BlockDecoder() = default;

    // Throws VarnoError "Invalid GPU block packet or sequence.", "GPU update has no display
    // baseline.", "Missing GPU decode memory.", "Rejected unsafe GPU block offsets or palette.",
    // the texts of block decompression or the allocation texts of TileStorage.
    TileUpdate decode(std::span<const std::uint8_t> packet);

  private:
    BlockCompressionWorkspace decompressor_;
    UpdateSequence sequence_;
};

}  // namespace morvane::codec

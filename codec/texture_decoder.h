#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "codec/block_compression_workspace.h"
#include "codec/desktop_texture_format.h"
#include "codec/tile_update.h"
#include "codec/update_sequence.h"

namespace morvane::codec {

// Checks and expands texture block packets ("QKBC") of one session into tile updates whose
// `textureFormat` is set. The first accepted update must be full with id 1; a partial update needs
// an earlier one of the same format and size, so a change between BC7 and BC1 comes only with a
// full update. A refused packet leaves the sequence state as it was; update `id` writes into slot
// `id` mod `uploadSlotCount`.
class TextureDecoder {
  public:
    TextureDecoder() = default;

    // Throws VarnoError "Truncated BC frame.", "Invalid BC frame header.", "Invalid BC size or frame
    // sequence.", "BC frame has no valid texture baseline.", "Invalid BC tile order.", the texts of
    // block decompression or the allocation texts of TileStorage.
    TileUpdate decode(std::span<const std::uint8_t> packet);

  private:
    UpdateSequence sequence_;
    // The format of the last accepted update, part of a partial update's baseline.
    std::optional<DesktopTextureFormat> format_;
    BlockCompressionWorkspace decompressor_;
};

}  // namespace morvane::codec

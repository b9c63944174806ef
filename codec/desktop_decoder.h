#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "codec/block_decoder.h"
#include "codec/texture_decoder.h"
#include "codec/tile_decoder.h"
#include "codec/tile_update.h"

namespace morvane::codec {

// The front door for the desktop updates of one session: picks the packet family by the payload's
// four-byte magic ("QKBC" texture blocks, "QKT2" raw tiles, "QKG3" palette blocks) and lets that
// family's decoder check and unpack it. The first update that decodes fixes the family for the
// session; a new session gets a new DesktopDecoder, so its frame ids start again at 1.
class DesktopDecoder {
  public:
    DesktopDecoder() = default;

    // Throws VarnoError "Frame format changed during a session.", "Unknown desktop frame format."
    // or the chosen decoder's error unchanged; a failure leaves `format` as it was.
    TileUpdate decode(std::span<const std::uint8_t> payload);

    // The magic of the first update that decoded, none before.
    const std::optional<std::string>& format() const noexcept { return format_; }

  private:
    TextureDecoder textures_;
    TileDecoder tiles_;
    BlockDecoder blocks_;
    std::optional<std::string> format_;
};

}  // namespace morvane::codec

#include "codec/desktop_decoder.h"

#include <algorithm>

#include "link/varno_error.h"

namespace morvane::codec {

TileUpdate DesktopDecoder::decode(std::span<const std::uint8_t> payload) {
    const std::size_t magicLength = std::min<std::size_t>(payload.size(), 4);
    std::string magic(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(magicLength));
    // The family test comes after this one, so once a session has its family, any other magic,
    // known or not, is a change of format.
    if (format_ && *format_ != magic) throw link::VarnoError("Frame format changed during a session.");
    TileUpdate update;
    if (magic == "QKBC") {
        update = textures_.decode(payload);
    } else if (magic == "QKG3") {
        update = blocks_.decode(payload);
    } else if (magic == "QKT2") {
        update = tiles_.decode(payload);
    } else {
        throw link::VarnoError("Unknown desktop frame format.");
    }
    format_ = std::move(magic);
    return update;
}

}  // namespace morvane::codec

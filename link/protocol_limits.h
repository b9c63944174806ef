#pragma once

#include <cstddef>
#include <cstdint>

namespace morvane::link {

// The limits of the wire protocol, declared once for every folder.
struct ProtocolLimits {
    // The largest tile data of one desktop update: 1800 raw tiles of 128 x 64 BGRA pixels, rounded
    // to what a 5120 x 2880 picture needs.
    static constexpr std::size_t maximumTileData = 66'355'200;
    // The largest protocol message: the largest tile data plus 32,768 bytes of headers and tables.
    static constexpr std::size_t maximumMessage = maximumTileData + 32'768;
    // A sealed session packet adds a 12-byte nonce and a 16-byte tag.
    static constexpr std::size_t sealOverhead = 28;
    static constexpr std::size_t maximumSealedPacket = maximumMessage + sealOverhead;
    static constexpr std::size_t maximumTiles = 1800;
    static constexpr std::uint32_t maximumWidth = 5120;
    static constexpr std::uint32_t maximumHeight = 2880;
};

static_assert(ProtocolLimits::maximumMessage == 66'387'968);
static_assert(ProtocolLimits::maximumSealedPacket == 66'387'996);

}  // namespace morvane::link

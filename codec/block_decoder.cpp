/*
 * Turns a packet into a tile update in a fixed order: header and sequence are checked before a
 * slot is taken, the payload is expanded into that slot, and each tile's words are validated
 * there. The sequence advances only after these checks, so an exception from them leaves the same
 * id expected next.
 */
#include "codec/block_decoder.h"

#include <vector>

#include "codec/native/block_header.h"
#include "codec/native/palette_block.h"
#include "link/big_endian.h"
#include "link/varno_error.h"

namespace morvane::codec {

TileUpdate BlockDecoder::decode(std::span<const std::uint8_t> packet) {
    native::QKBlockHeader header{};
    if (!native::qk_read_block_header(packet.data(), packet.size(), &header))
        throw link::VarnoError("Invalid GPU block packet or sequence.");
    if (!sequence_.isNext(header.id)) throw link::VarnoError("Invalid GPU block packet or sequence.");
    const bool full = (header.kind & native::blockKindFull) != 0;
    if (!full && !sequence_.hasBaseline(header.width, header.height))
        throw link::VarnoError("GPU update has no display baseline.");

    const std::int64_t needed = header.raw_size;
    const std::shared_ptr<TileStorage>& slot = sequence_.slot(header.id, needed);
    if (!slot) throw link::VarnoError("Missing GPU decode memory.");

    const std::uint8_t* table = packet.data() + native::blockHeaderBytes;
    // Three words per tile: index, word offset and word count. Tile 2 therefore has them at 6, 7
    // and 8.
    std::vector<std::uint32_t> metadata(3 * std::size_t{header.count});
    for (std::size_t k = 0; k < metadata.size(); ++k)
        metadata[k] = link::readBigEndian32(table + 4 * k);

    const std::uint8_t* payload = table + native::blockTableEntryBytes * header.count;
    decompressor_.decode(payload, header.payload_size, needed, header.kind, slot->pointer());

    // Offsets and counts are bounded by the header check (they add up to raw size / 4).
    const auto* words = reinterpret_cast<const std::uint32_t*>(slot->pointer());
    for (std::size_t k = 0; k < header.count; ++k) {
        const std::uint32_t offset = metadata[3 * k + 1];
        const std::uint32_t count = metadata[3 * k + 2];
        // The offset counts 32-bit words but the length is passed in bytes, so 10 words become 40.
        if (!native::qk_validate_block_tile(words + offset, 4 * std::size_t{count}))
            throw link::VarnoError("Rejected unsafe GPU block offsets or palette.");
    }

    std::vector<std::uint16_t> indices(header.count);
    for (std::size_t k = 0; k < indices.size(); ++k)
        indices[k] = static_cast<std::uint16_t>(metadata[3 * k]);
    // Must stay behind the last check that can refuse the packet.
    sequence_.accept(header.id, header.width, header.height);
    return TileUpdate(header.id, header.width, header.height, full, std::move(indices), slot,
                      std::move(metadata));
}

}  // namespace morvane::codec

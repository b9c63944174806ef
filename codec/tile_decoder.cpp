/*
 * Unpacks one raw tile packet into upload memory and describes it as a tile update. The packet's
 * place in the sequence is checked before a slot is requested, and the sequence is advanced after
 * the tile data is complete, so a failed packet does not become the baseline of later ones.
 */
#include "codec/tile_decoder.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "codec/native/tile_geometry.h"
#include "codec/native/tile_header.h"
#include "link/big_endian.h"
#include "link/varno_error.h"
#include "platform/dispatch/parallel_loop.h"

namespace morvane::codec {

namespace {

// Stored tile data of a large update is copied in pieces side by side: one core alone does not
// reach the memory's bandwidth. Below some megabytes the copy gains nothing from it.
void copyTileData(std::uint8_t* destination, const std::uint8_t* source, std::size_t count) {
    constexpr std::size_t piece = 1024 * 1024;
    if (count < 8 * piece) {
        std::memcpy(destination, source, count);
        return;
    }
    // The piece count is rounded up and the last piece cut short: 8.5 MiB makes 9 pieces, the last
    // of 0.5 MiB. The pieces do not overlap, so they need no locking.
    platform::dispatch::concurrentPerform((count + piece - 1) / piece, [=](std::size_t i) {
        std::memcpy(destination + i * piece, source + i * piece, std::min(piece, count - i * piece));
    });
}

}  // namespace

TileUpdate TileDecoder::decode(std::span<const std::uint8_t> packet) {
    native::QKTileHeader header{};
    // The tile numbers and the payload are read below at places worked out from this header
    // without another length check, so the code relies on this call to match the count and sizes
    // to the packet.
    if (!native::qk_read_tile_header(packet.data(), packet.size(), &header)) {
        throw link::VarnoError("Invalid tile packet.");
    }
    if (!sequence_.isNext(header.id)) throw link::VarnoError("Tile sequence is out of order.");
    const bool full = (header.kind & native::tileKindFull) != 0;
    if (!full && !sequence_.hasBaseline(header.width, header.height)) {
        throw link::VarnoError("Tile update has no matching display baseline.");
    }

    // The count is widened before multiplying, so the product is formed in 64 bits.
    const std::int64_t needed = std::int64_t{header.count} * native::rawTileBytes;
    const std::shared_ptr<TileStorage>& slot = sequence_.slot(header.id, needed);
    if (!slot) throw link::VarnoError("Missing tile upload memory.");

    const std::uint8_t* numbers = packet.data() + native::tileHeaderBytes;
    std::vector<std::uint16_t> indices(header.count);
    for (std::uint32_t k = 0; k < header.count; ++k)
        indices[k] = link::readBigEndian16(numbers + 2 * k);

    const std::uint8_t* payload = numbers + 2 * std::size_t{header.count};
    const auto neededBytes = static_cast<std::size_t>(needed);
    if ((header.kind & native::tileKindCompressed) != 0) {
        const std::size_t written = lz4_.decode(slot->pointer(), neededBytes, payload, header.payload_size);
        // A shorter result would leave part of the slot without this update's data, so anything
        // but the exact size is refused.
        if (written != neededBytes) throw link::VarnoError("Tile decompression failed.");
    } else {
        copyTileData(slot->pointer(), payload, neededBytes);
    }

    sequence_.accept(header.id, header.width, header.height);
    return TileUpdate(header.id, header.width, header.height, full, std::move(indices), slot);
}

}  // namespace morvane::codec

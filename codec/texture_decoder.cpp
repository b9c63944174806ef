/*
 * Turns one texture block packet into a tile update. The header is checked first, then the sizes
 * and baseline, then the tile numbers, and only after that is the payload expanded into the slot
 * for this id. The sequence and the remembered format move on as the last step, so a throw at any
 * earlier point leaves both as they were.
 */
#include "codec/texture_decoder.h"

#include <cstring>
#include <vector>

#include "codec/native/tile_geometry.h"
#include "codec/texture_packet.h"
#include "link/big_endian.h"
#include "link/varno_error.h"

namespace morvane::codec {

TileUpdate TextureDecoder::decode(std::span<const std::uint8_t> packet) {
    constexpr std::size_t header = TexturePacket::headerBytes;
    // The two extra bytes stand for one tile number, the least a packet can list. This check also
    // keeps every fixed header read below inside the packet.
    if (packet.size() < header + 2) throw link::VarnoError("Truncated BC frame.");
    const std::uint8_t* p = packet.data();
    const std::optional<DesktopTextureFormat> format = desktopTextureFormat(p[5]);
    const std::uint8_t flags = p[6];
    if (std::memcmp(p, "QKBC", 4) != 0 || p[4] != TexturePacket::version || !format ||
        (flags != payloadRaw && flags != payloadStream && flags != payloadChunked) || p[7] > 1 ||
        TexturePacket::word(packet, 36) != 0)
        throw link::VarnoError("Invalid BC frame header.");
    const bool full = p[7] == 1;

    const std::int64_t width = TexturePacket::word(packet, 8);
    const std::int64_t height = TexturePacket::word(packet, 12);
    const std::uint64_t id = link::readBigEndian64(p + 16);
    if (!native::validPictureSize(width, height) || width % 4 != 0 || height % 4 != 0 ||
        !sequence_.isNext(id))
        throw link::VarnoError("Invalid BC size or frame sequence.");

    const std::uint64_t count = TexturePacket::word(packet, 24);
    const std::uint64_t rawSize = TexturePacket::word(packet, 28);
    const std::uint64_t payloadSize = TexturePacket::word(packet, 32);
    const auto tiles = static_cast<std::uint64_t>(native::tileCount(width, height));
    // Before the first accepted packet `format_` is empty and so differs from any valid format,
    // which rules out a partial update.
    const bool matchesBaseline = format_ == format && sequence_.hasBaseline(width, height);
    // The sums are done in 64 bits, so 32-bit header values cannot wrap them. The packet length
    // must match exactly; trailing bytes are refused.
    if (count == 0 || count > tiles || rawSize != count * static_cast<std::uint64_t>(tileBytes(*format)) ||
        payloadSize == 0 || payloadSize > rawSize || packet.size() != header + 2 * count + payloadSize ||
        (full && count != tiles) || (!full && !matchesBaseline))
        throw link::VarnoError("BC frame has no valid texture baseline.");

    std::vector<std::uint16_t> indices(count);
    for (std::size_t k = 0; k < indices.size(); ++k) {
        indices[k] = link::readBigEndian16(p + header + 2 * k);
        // Strictly rising numbers exclude duplicates and let `TexturePacket::runs` join neighbours
        // into long runs.
        if (indices[k] >= tiles || (k > 0 && indices[k] <= indices[k - 1]))
            throw link::VarnoError("Invalid BC tile order.");
    }

    const auto needed = static_cast<std::int64_t>(rawSize);
    const std::shared_ptr<TileStorage>& slot = sequence_.slot(id, needed);

    decompressor_.decode(p + header + 2 * count, static_cast<std::int64_t>(payloadSize), needed, flags,
                         slot->pointer());

    sequence_.accept(id, width, height);
    format_ = format;
    return TileUpdate(id, width, height, full, std::move(indices), slot, std::nullopt, format);
}

}  // namespace morvane::codec

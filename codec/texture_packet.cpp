/*
 * Writes the packet header and reads its fields back, and splits a tile list into the runs by
 * which blocks are stored. The order of the appends in `make` is the layout that TextureDecoder
 * reads by fixed offsets, so both have to change together. The decoder, the upload plan and the
 * reference image depend on the same grouping.
 */
#include "codec/texture_packet.h"

#include <stdexcept>

#include "link/big_endian.h"

namespace morvane::codec {

std::vector<std::uint8_t> TexturePacket::make(std::uint32_t width, std::uint32_t height, std::uint64_t id,
                                              bool full, DesktopTextureFormat format,
                                              std::span<const std::uint16_t> indices, std::uint32_t rawSize,
                                              const BlockPayload& payload) {
    std::vector<std::uint8_t> packet;
    const std::size_t payloadSize = payload.byteCount();
    packet.reserve(headerBytes + 2 * indices.size() + payloadSize);
    packet.insert(packet.end(),
                  {'Q', 'K', 'B', 'C', version, rawValue(format), static_cast<std::uint8_t>(payload.flags),
                   static_cast<std::uint8_t>(full ? 1 : 0)});
    link::appendBigEndian32(packet, width);
    link::appendBigEndian32(packet, height);
    // High half first, so the two words read back as one big-endian 64-bit id.
    link::appendBigEndian32(packet, static_cast<std::uint32_t>(id >> 32));
    link::appendBigEndian32(packet, static_cast<std::uint32_t>(id));
    link::appendBigEndian32(packet, static_cast<std::uint32_t>(indices.size()));
    link::appendBigEndian32(packet, rawSize);
    link::appendBigEndian32(packet, static_cast<std::uint32_t>(payloadSize));
    link::appendBigEndian32(packet, 0);
    for (std::uint16_t tile : indices)
        link::appendBigEndian16(packet, tile);
    payload.append(packet);
    return packet;
}

std::uint32_t TexturePacket::word(std::span<const std::uint8_t> bytes, std::size_t offset) {
    // Subtracting after the first test avoids `offset + 4`, which could wrap for a huge offset.
    if (offset > bytes.size() || bytes.size() - offset < 4) throw std::out_of_range("word past the end");
    return link::readBigEndian32(bytes.data() + offset);
}

void TexturePacket::runs(std::span<const std::uint16_t> indices, std::int64_t columns,
                         const std::function<void(std::uint16_t, std::int64_t, std::int64_t)>& body) {
    if (columns < 1) throw std::invalid_argument("a picture has at least one tile column");
    std::size_t start = 0;
    while (start < indices.size()) {
        const std::int64_t row = indices[start] / columns;
        std::size_t end = start + 1;
        // With 4 columns the list 2, 3, 4, 6 gives the calls (2, 2, 0), (4, 1, 2) and (6, 1, 3): 4
        // follows 3 but starts a new tile row, and 6 leaves a gap.
        while (end < indices.size() && indices[end] == indices[end - 1] + 1 && indices[end] / columns == row)
            ++end;
        body(indices[start], static_cast<std::int64_t>(end - start), static_cast<std::int64_t>(start));
        start = end;
    }
}

}  // namespace morvane::codec

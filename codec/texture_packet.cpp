#include "codec/texture_packet.h"

#include <stdexcept>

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
    append(width, packet);
    append(height, packet);
    append(static_cast<std::uint32_t>(id >> 32), packet);
    append(static_cast<std::uint32_t>(id), packet);
    append(static_cast<std::uint32_t>(indices.size()), packet);
    append(rawSize, packet);
    append(static_cast<std::uint32_t>(payloadSize), packet);
    append(0, packet);
    for (std::uint16_t tile : indices) {
        packet.push_back(static_cast<std::uint8_t>(tile >> 8));
        packet.push_back(static_cast<std::uint8_t>(tile));
    }
    payload.append(packet);
    return packet;
}

void TexturePacket::append(std::uint32_t value, std::vector<std::uint8_t>& buffer) {
    buffer.insert(buffer.end(),
                  {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                   static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)});
}

std::uint32_t TexturePacket::word(std::span<const std::uint8_t> bytes, std::size_t offset) {
    if (offset > bytes.size() || bytes.size() - offset < 4) throw std::out_of_range("word past the end");
    const std::uint8_t* p = bytes.data() + offset;
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

void TexturePacket::runs(std::span<const std::uint16_t> indices, std::int64_t columns,
                         const std::function<void(std::uint16_t, std::int64_t, std::int64_t)>& body) {
    if (columns < 1) throw std::invalid_argument("a picture has at least one tile column");
    std::size_t start = 0;
    while (start < indices.size()) {
        const std::int64_t row = indices[start] / columns;
        std::size_t end = start + 1;
        while (end < indices.size() && indices[end] == indices[end - 1] + 1 && indices[end] / columns == row)
            ++end;
        body(indices[start], static_cast<std::int64_t>(end - start), static_cast<std::int64_t>(start));
        start = end;
    }
}

}  // namespace morvane::codec

/*
 * Converts the fixed 32-byte header of a frame packet to and from a record in host byte order.
 * Both directions go through one rule check, so the writer refuses the same records as the reader.
 * The reader fills a local record first and hands it over only after the rule and the packet
 * length have both held.
 */
#include "codec/native/frame_header.h"

#include <cstring>

#include "codec/native/tile_geometry.h"
#include "link/big_endian.h"

namespace morvane::codec::native {

namespace {

constexpr std::uint8_t magic[4] = {'Q', 'K', '5', 'K'};

int valid(const QKFrameHeader* header) {
    if (header == nullptr) return 0;
    if (!validPictureSize(header->width, header->height)) return 0;
    if (header->kind > 3 || header->id == 0) return 0;
    // Within the picture bounds this cannot overflow 32 bits.
    if (header->raw_size != header->width * header->height * 4u) return 0;
    if (header->payload_size < 1 || header->payload_size > header->raw_size) return 0;
    // Without the compressed bit the size is fixed: a 100 x 50 picture takes exactly 20,000 bytes
    // for kinds 0 and 1, while kinds 2 and 3 may take 1 to 20,000.
    if ((header->kind & frameKindCompressed) == 0 && header->payload_size != header->raw_size) return 0;
    return 1;
}

}  // namespace

int qk_write_header(std::uint8_t* out, std::size_t out_length, const QKFrameHeader* header) {
    if (out == nullptr || header == nullptr || out_length < frameHeaderBytes || !valid(header)) return 0;
    std::memcpy(out, magic, 4);
    out[4] = 0x00;
    out[5] = 0x01;
    out[6] = 0x00;
    // Narrowing loses nothing, because valid() has held the kind to at most 3.
    out[7] = static_cast<std::uint8_t>(header->kind);
    link::writeBigEndian32(out + 8, header->width);
    link::writeBigEndian32(out + 12, header->height);
    link::writeBigEndian64(out + 16, header->id);
    link::writeBigEndian32(out + 24, header->raw_size);
    link::writeBigEndian32(out + 28, header->payload_size);
    return 1;
}

int qk_read_header(const std::uint8_t* packet, std::size_t packet_length, QKFrameHeader* header_out) {
    if (packet == nullptr || header_out == nullptr || packet_length < frameHeaderBytes) return 0;
    if (std::memcmp(packet, magic, 4) != 0) return 0;
    if (packet[4] != 0x00 || packet[5] != 0x01 || packet[6] != 0x00) return 0;
    QKFrameHeader header{};
    header.kind = packet[7];
    header.width = link::readBigEndian32(packet + 8);
    header.height = link::readBigEndian32(packet + 12);
    header.id = link::readBigEndian64(packet + 16);
    header.raw_size = link::readBigEndian32(packet + 24);
    header.payload_size = link::readBigEndian32(packet + 28);
    if (!valid(&header)) return 0;
    // An exact match refuses trailing bytes as well as a packet that was cut short.
    if (packet_length != frameHeaderBytes + std::uint64_t{header.payload_size}) return 0;
    *header_out = header;
    return 1;
}

}  // namespace morvane::codec::native

/*
 * Writes and reads the 32-byte header of a tile packet, with one rule check behind both
 * directions. The writer sees only the record; the tile numbers and the payload are left to its
 * caller. The reader goes from fixed bytes to header fields, packet length and tile numbers, each
 * step relying on the bounds set before it, and assigns the caller's record last.
 */
#include "codec/native/tile_header.h"

#include <cstring>

#include "codec/native/tile_geometry.h"
#include "link/big_endian.h"

namespace morvane::codec::native {

namespace {

constexpr std::uint8_t magic[4] = {'Q', 'K', 'T', '2'};

}  // namespace

int valid_header(const QKTileHeader* record) {
    if (record == nullptr) return 0;
    if (!validPictureSize(record->width, record->height)) return 0;
    if (record->id == 0 || record->kind > 3) return 0;
    const std::int64_t tiles = tileCount(record->width, record->height);
    if (record->count < 1 || record->count > tiles) return 0;
    // A 1920 x 1080 picture has 15 x 17 = 255 tiles: a full update must count 255, a partial one
    // may count 1 to 255.
    if ((record->kind & tileKindFull) != 0 && record->count != tiles) return 0;
    const std::int64_t raw = static_cast<std::int64_t>(record->count) * rawTileBytes;
    if (record->payload_size == 0 || record->payload_size > raw) return 0;
    // Kinds 0 and 1 lack the compressed bit, so their payload is the raw tiles themselves: two
    // tiles take exactly 65,536 bytes.
    if (record->kind < 2 && record->payload_size != raw) return 0;
    return 1;
}

int qk_write_tile_header(std::uint8_t* out, std::size_t capacity, const QKTileHeader* record) {
    if (out == nullptr || record == nullptr || capacity < tileHeaderBytes || !valid_header(record)) return 0;
    std::memcpy(out, magic, 4);
    out[4] = 0;
    out[5] = 2;
    out[6] = 0;
    out[7] = static_cast<std::uint8_t>(record->kind);
    link::writeBigEndian32(out + 8, record->width);
    link::writeBigEndian32(out + 12, record->height);
    link::writeBigEndian64(out + 16, record->id);
    link::writeBigEndian32(out + 24, record->count);
    link::writeBigEndian32(out + 28, record->payload_size);
    return 1;
}

int qk_read_tile_header(const std::uint8_t* packet, std::size_t length, QKTileHeader* record) {
    if (packet == nullptr || record == nullptr || length < tileHeaderBytes) return 0;
    if (std::memcmp(packet, magic, 4) != 0 || packet[4] != 0 || packet[5] != 2 || packet[6] != 0) return 0;
    QKTileHeader header{};
    header.kind = packet[7];
    header.width = link::readBigEndian32(packet + 8);
    header.height = link::readBigEndian32(packet + 12);
    header.id = link::readBigEndian64(packet + 16);
    header.count = link::readBigEndian32(packet + 24);
    header.payload_size = link::readBigEndian32(packet + 28);
    if (!valid_header(&header)) return 0;
    // The header rule bounds count and payload size, so this sum cannot overflow.
    const std::uint64_t expected = tileHeaderBytes + 2 * std::uint64_t{header.count} + header.payload_size;
    // Once this holds, the whole number list lies inside the packet and the loop below can read it
    // without further length checks.
    if (length != expected) return 0;
    const std::int64_t tiles = tileCount(header.width, header.height);
    const std::uint8_t* numbers = packet + tileHeaderBytes;
    // Starting at -1 lets tile 0 come first. Strict increase refuses duplicates as well as
    // disorder, so a full update can only list 0, 1, 2 and so on without a gap.
    std::int64_t previous = -1;
    for (std::uint32_t k = 0; k < header.count; ++k) {
        const std::int64_t tile = link::readBigEndian16(numbers + 2 * k);
        if (tile <= previous || tile >= tiles) return 0;
        previous = tile;
    }
    *record = header;
    return 1;
}

}  // namespace morvane::codec::native

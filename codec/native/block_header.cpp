/*
 * Writes and reads the fixed header of a palette block packet under one shared rule, so the writer
 * cannot produce a header whose fields the reader would refuse. The reader also checks the exact
 * packet length and walks the tile table. It works on a local header and fills the caller's record
 * only after the last check.
 */
#include "codec/native/block_header.h"

#include <cstring>

#include "codec/native/tile_geometry.h"
#include "link/big_endian.h"

namespace morvane::codec::native {

namespace {

constexpr std::uint8_t magic[4] = {'Q', 'K', 'G', '3'};

// The header rule, shared by writer and reader.
int valid(const QKBlockHeader* record) {
    if (record == nullptr) return 0;
    if (!validPictureSize(record->width, record->height)) return 0;
    // The limit of 5 rules out both payload form bits together (6 and 7), leaving forms 0, 2 and
    // 4, each with or without the full bit.
    if (record->id == 0 || record->kind > 5) return 0;
    const std::int64_t tiles = tileCount(record->width, record->height);
    if (record->count < 1 || record->count > tiles) return 0;
    if ((record->kind & blockKindFull) != 0 && record->count != tiles) return 0;
    const std::uint64_t count = record->count;
    // One tile takes 6,144 to 36,864 raw bytes; the 64-bit count keeps the products from wrapping.
    if (record->raw_size % 4 != 0 || record->raw_size < count * minimumTileWords * 4 ||
        record->raw_size > count * maximumTileWords * 4)
        return 0;
    if (record->payload_size < 1 || record->payload_size > record->raw_size) return 0;
    // Payload form 0 must be exactly as long as the raw data; the other forms may be shorter.
    if (record->kind < 2 && record->payload_size != record->raw_size) return 0;
    return 1;
}

}  // namespace

int qk_write_block_header(std::uint8_t* out, std::size_t capacity, const QKBlockHeader* record) {
    if (out == nullptr || record == nullptr || capacity < blockHeaderBytes || !valid(record)) return 0;
    std::memcpy(out, magic, 4);
    out[4] = 0;
    out[5] = 3;
    out[6] = 0;
    out[7] = static_cast<std::uint8_t>(record->kind);
    link::writeBigEndian32(out + 8, record->width);
    link::writeBigEndian32(out + 12, record->height);
    link::writeBigEndian64(out + 16, record->id);
    link::writeBigEndian32(out + 24, record->count);
    link::writeBigEndian32(out + 28, record->payload_size);
    link::writeBigEndian32(out + 32, record->raw_size);
    link::writeBigEndian32(out + 36, 0);
    return 1;
}

int qk_read_block_header(const std::uint8_t* packet, std::size_t length, QKBlockHeader* record) {
    if (packet == nullptr || record == nullptr || length < blockHeaderBytes) return 0;
    if (std::memcmp(packet, magic, 4) != 0 || packet[4] != 0 || packet[5] != 3 || packet[6] != 0) return 0;
    if (link::readBigEndian32(packet + 36) != 0) return 0;
    QKBlockHeader header{};
    header.kind = packet[7];
    header.width = link::readBigEndian32(packet + 8);
    header.height = link::readBigEndian32(packet + 12);
    header.id = link::readBigEndian64(packet + 16);
    header.count = link::readBigEndian32(packet + 24);
    header.payload_size = link::readBigEndian32(packet + 28);
    header.raw_size = link::readBigEndian32(packet + 32);
    if (!valid(&header)) return 0;
    // Summed in 64 bits so that large fields cannot wrap. Two tiles with a 5,000-byte payload need
    // exactly 40 + 24 + 5,000 = 5,064 bytes. This check also keeps the table reads below inside
    // the packet.
    if (length != blockHeaderBytes + blockTableEntryBytes * std::uint64_t{header.count} + header.payload_size)
        return 0;

    const std::int64_t tiles = tileCount(header.width, header.height);
    const std::uint8_t* table = packet + blockHeaderBytes;
    // Starting at -1 admits tile 0 as the first entry, while the strict comparison refuses
    // duplicates.
    std::int64_t previous = -1;
    std::uint64_t offset = 0;
    for (std::uint32_t k = 0; k < header.count; ++k) {
        const std::uint8_t* entry = table + blockTableEntryBytes * k;
        const std::int64_t tile = link::readBigEndian32(entry);
        const std::uint32_t wordOffset = link::readBigEndian32(entry + 4);
        const std::uint32_t wordCount = link::readBigEndian32(entry + 8);
        if (tile <= previous || tile >= tiles) return 0;
        // Word counts of 1536 and 2000 need offsets 0 and 1536, and a raw size of 3536 x 4 =
        // 14,144 bytes.
        if (wordOffset != offset) return 0;
        if (wordCount < minimumTileWords || wordCount > maximumTileWords) return 0;
        previous = tile;
        offset += wordCount;
    }
    if (offset != header.raw_size / 4) return 0;
    *record = header;
    return 1;
}

}  // namespace morvane::codec::native

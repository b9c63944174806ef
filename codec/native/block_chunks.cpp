/*
 * Parses the table of a chunked payload and converts chunk bytes to and from byte planes. The
 * parser collects its records in a local array and hands them over after the last check, so the
 * caller gets a complete table or nothing. Shuffle and unshuffle share one argument check and one
 * plane layout, and undo each other only when both get the same n and use_xor.
 */
#include "codec/native/block_chunks.h"

#include <algorithm>
#include <cstring>

#include "link/big_endian.h"
#include "link/protocol_limits.h"

namespace morvane::codec::native {

namespace {

// Each bit needs the ones below it: planes (2) come only with LZ4 (1), and XOR (4) only with both.
bool validChunkFlags(std::uint32_t flags) {
    return flags == 0 || flags == 1 || flags == 3 || flags == 7;
}

bool planeArguments(const std::uint8_t* source, std::size_t n, const std::uint8_t* destination,
                    std::size_t capacity, int use_xor) {
    if (source == nullptr || destination == nullptr) return false;
    if (use_xor < 0 || use_xor > 1 || n == 0 || n > blockChunkBytes || capacity < n) return false;
    const auto a = reinterpret_cast<std::uintptr_t>(source);
    const auto b = reinterpret_cast<std::uintptr_t>(destination);
    // Starts at least n bytes apart keep the ranges separate in either order. The loops write the
    // destination while still reading the source, so an overlap would spoil groups not yet read.
    return (a > b ? a - b : b - a) >= n;
}

}  // namespace

int qk_read_block_chunks(const std::uint8_t* table, std::size_t length, std::size_t raw_size,
                         QKBlockChunk* records, std::size_t capacity) {
    if (table == nullptr || records == nullptr) return 0;
    if (raw_size < 1 || raw_size > link::ProtocolLimits::maximumTileData || length < 4) return 0;
    const std::uint32_t count = link::readBigEndian32(table);
    if (count < 2 || count > maximumBlockChunks) return 0;
    if (count != (raw_size + blockChunkBytes - 1) / blockChunkBytes) return 0;
    // The table itself takes 4 + 12 x count bytes, so a payload with every chunk stored raw would
    // be longer than raw_size and is refused here.
    if (length > raw_size || capacity < count) return 0;
    std::size_t stored = 4 + blockChunkEntryBytes * count;
    if (stored > length) return 0;

    QKBlockChunk parsed[maximumBlockChunks];
    std::size_t consumed = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* entry = table + 4 + blockChunkEntryBytes * i;
        const std::uint32_t rawSize = link::readBigEndian32(entry);
        const std::uint32_t storedSize = link::readBigEndian32(entry + 4);
        const std::uint32_t flags = link::readBigEndian32(entry + 8);
        // Every chunk but the last holds exactly 1 MiB: 2,621,440 raw bytes must be split into
        // 1,048,576, 1,048,576 and 524,288.
        if (rawSize != std::min(raw_size - consumed, blockChunkBytes)) return 0;
        if (storedSize == 0 || !validChunkFlags(flags)) return 0;
        // stored never passes length, so the subtraction cannot wrap.
        if (storedSize > rawSize || storedSize > length - stored) return 0;
        if (flags == 0 ? storedSize != rawSize : storedSize >= rawSize) return 0;
        parsed[i] = QKBlockChunk{static_cast<std::uint32_t>(consumed), rawSize,
                                 static_cast<std::uint32_t>(stored), storedSize, flags};
        consumed += rawSize;
        stored += storedSize;
    }
    if (consumed != raw_size || stored != length) return 0;
    std::copy(parsed, parsed + count, records);
    return static_cast<int>(count);
}

int qk_shuffle_block_bytes(const std::uint8_t* source, std::size_t n, std::uint8_t* destination,
                           std::size_t capacity, int use_xor) {
    if (!planeArguments(source, n, destination, capacity, use_xor)) return 0;
    const std::size_t q = n / 4;
    std::uint8_t* plane0 = destination;
    std::uint8_t* plane1 = destination + q;
    std::uint8_t* plane2 = destination + 2 * q;
    std::uint8_t* plane3 = destination + 3 * q;
    const std::uint8_t mask = use_xor ? 0xFF : 0x00;
    for (std::size_t g = 0; g < q; ++g) {
        const std::uint8_t* group = source + 4 * g;
        // Without use_xor the key is 0 and the XOR changes nothing. With it, the group 10 12 13 FF
        // (hex) is stored as 10, 02, 03 and FF.
        const auto key = static_cast<std::uint8_t>(group[0] & mask);
        plane0[g] = group[0];
        plane1[g] = static_cast<std::uint8_t>(group[1] ^ key);
        plane2[g] = static_cast<std::uint8_t>(group[2] ^ key);
        plane3[g] = group[3];
    }
    // For n = 10, q is 2 and bytes 8 and 9 are copied here; below 4 bytes the whole input is.
    std::memcpy(destination + 4 * q, source + 4 * q, n - 4 * q);
    return 1;
}

int qk_unshuffle_block_bytes(const std::uint8_t* source, std::size_t n, std::uint8_t* destination,
                             std::size_t capacity, int use_xor) {
    if (!planeArguments(source, n, destination, capacity, use_xor)) return 0;
    const std::size_t q = n / 4;
    const std::uint8_t* plane0 = source;
    const std::uint8_t* plane1 = source + q;
    const std::uint8_t* plane2 = source + 2 * q;
    const std::uint8_t* plane3 = source + 3 * q;
    const std::uint8_t mask = use_xor ? 0xFF : 0x00;
    for (std::size_t g = 0; g < q; ++g) {
        std::uint8_t* group = destination + 4 * g;
        const auto key = static_cast<std::uint8_t>(plane0[g] & mask);
        group[0] = plane0[g];
        group[1] = static_cast<std::uint8_t>(plane1[g] ^ key);
        group[2] = static_cast<std::uint8_t>(plane2[g] ^ key);
        group[3] = plane3[g];
    }
    std::memcpy(destination + 4 * q, source + 4 * q, n - 4 * q);
    return 1;
}

}  // namespace morvane::codec::native

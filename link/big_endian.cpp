/*
 * Converts between a 64-bit integer and its 8 bytes, most significant first.
 */
#include "link/big_endian.h"

namespace morvane::link {

std::array<std::uint8_t, 8> bigEndian(std::uint64_t value) {
    std::array<std::uint8_t, 8> bytes{};
    // Filled from the last byte back, because the cast keeps the lowest 8 bits of what remains.
    for (int i = 7; i >= 0; --i, value >>= 8)
        bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value);
    return bytes;
}

std::optional<std::uint64_t> uint64(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != 8) return std::nullopt;
    std::uint64_t value = 0;
    for (std::uint8_t byte : bytes)
        value = value << 8 | byte;
    return value;
}

}  // namespace morvane::link

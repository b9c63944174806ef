#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace morvane::link {

// Every integer of the protocol travels most significant byte first: message lengths, nonces,
// acknowledgements, packet headers and tables. (The LZ4 framing is the one exception and keeps its
// own little-endian helpers.) The pointer forms read or write exactly the width they name and leave
// bounds to the caller.

inline std::uint16_t readBigEndian16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

inline std::uint32_t readBigEndian32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

inline std::uint64_t readBigEndian64(const std::uint8_t* p) {
    return static_cast<std::uint64_t>(readBigEndian32(p)) << 32 | readBigEndian32(p + 4);
}

inline void writeBigEndian16(std::uint8_t* p, std::uint16_t value) {
    p[0] = static_cast<std::uint8_t>(value >> 8);
    p[1] = static_cast<std::uint8_t>(value);
}

inline void writeBigEndian32(std::uint8_t* p, std::uint32_t value) {
    p[0] = static_cast<std::uint8_t>(value >> 24);
    p[1] = static_cast<std::uint8_t>(value >> 16);
    p[2] = static_cast<std::uint8_t>(value >> 8);
    p[3] = static_cast<std::uint8_t>(value);
}

inline void writeBigEndian64(std::uint8_t* p, std::uint64_t value) {
    writeBigEndian32(p, static_cast<std::uint32_t>(value >> 32));
    writeBigEndian32(p + 4, static_cast<std::uint32_t>(value));
}

// Appends the value's bytes to the end of the buffer.
inline void appendBigEndian16(std::vector<std::uint8_t>& buffer, std::uint16_t value) {
    buffer.resize(buffer.size() + 2);
    writeBigEndian16(buffer.data() + buffer.size() - 2, value);
}

inline void appendBigEndian32(std::vector<std::uint8_t>& buffer, std::uint32_t value) {
    buffer.resize(buffer.size() + 4);
    writeBigEndian32(buffer.data() + buffer.size() - 4, value);
}

// An unsigned 32-bit or 64-bit value as its bytes.
inline std::array<std::uint8_t, 4> bigEndian32(std::uint32_t value) {
    std::array<std::uint8_t, 4> bytes{};
    writeBigEndian32(bytes.data(), value);
    return bytes;
}

inline std::array<std::uint8_t, 8> bigEndian(std::uint64_t value) {
    std::array<std::uint8_t, 8> bytes{};
    writeBigEndian64(bytes.data(), value);
    return bytes;
}

// The value of exactly 8 bytes; none for any other length.
inline std::optional<std::uint64_t> uint64(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != 8) return std::nullopt;
    return readBigEndian64(bytes.data());
}

}  // namespace morvane::link

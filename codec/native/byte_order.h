/*
 * Reads and writes unsigned integers with the most significant byte first, one byte at a time, so
 * neither the pointer's alignment nor the machine's own byte order matters. Nothing here checks a
 * pointer or a length; the caller guarantees 2, 4 or 8 accessible bytes.
 */
#pragma once

#include <cstdint>

namespace morvane::codec::native {

// Big-endian integers of the packet headers and tables.
inline std::uint16_t readBigEndian16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

inline std::uint32_t readBigEndian32(const std::uint8_t* p) {
    // Widening before the shift keeps a first byte of 0x80 or more out of the sign bit of int.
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

}  // namespace morvane::codec::native

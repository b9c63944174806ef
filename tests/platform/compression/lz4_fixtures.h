/*
 * Builds repeatable input bytes and assembles LZ4 streams block by block. A test appends stored
 * and compressed blocks to one buffer and closes it with the end marker; nothing here checks the
 * result, so malformed streams can be made with the same helpers.
 */
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

// Data and hand-made streams for the LZ4 stream tests.
namespace morvane::platform::compression::testing {

using Bytes = std::vector<std::uint8_t>;

// The same seed gives the same bytes, so a failure can be repeated.
inline Bytes randomBytes(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    Bytes bytes(count);
    for (auto& byte : bytes)
        byte = static_cast<std::uint8_t>(random());
    return bytes;
}

// Text-like data with long repeats and some noise, the common case.
inline Bytes mixedBytes(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    Bytes bytes(count);
    // Of every five 97-byte runs the first is noise; the others count up modulo 251.
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] =
            (i / 97) % 5 == 0 ? static_cast<std::uint8_t>(random()) : static_cast<std::uint8_t>(i % 251);
    return bytes;
}

inline void append(Bytes& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
}
inline void append32(Bytes& out, std::uint32_t value) {
    // Least significant byte first, the order the block headers use.
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}
inline void stored(Bytes& out, const Bytes& content) {
    append(out, "bv4-");
    append32(out, static_cast<std::uint32_t>(content.size()));
    out.insert(out.end(), content.begin(), content.end());
}
inline void stored(Bytes& out, const std::string& content) {
    stored(out, Bytes(content.begin(), content.end()));
}
// The expanded size is written as given, which lets a test state a wrong one. The header takes 12
// bytes.
inline void compressed(Bytes& out, std::uint32_t expanded, const Bytes& block) {
    append(out, "bv41");
    append32(out, expanded);
    append32(out, static_cast<std::uint32_t>(block.size()));
    out.insert(out.end(), block.begin(), block.end());
}
inline void end(Bytes& out) {
    append(out, "bv4$");
}

// One LZ4 block of 21 bytes: 16 bytes copied from `distance` bytes back, then the literals
// "vwxyz".
inline Bytes copyBack(std::uint16_t distance) {
    // Token 0x0C means no literals and a copy of 12 + 4 = 16 bytes; 0x50 means five literals and
    // no copy after them.
    return {0x0C,
            static_cast<std::uint8_t>(distance),
            static_cast<std::uint8_t>(distance >> 8),
            0x50,
            'v',
            'w',
            'x',
            'y',
            'z'};
}
inline const Bytes copyBack16 = copyBack(16);

inline std::string text(const Bytes& bytes, std::size_t count) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), count);
}

}  // namespace morvane::platform::compression::testing

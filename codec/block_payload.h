#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace morvane::codec {

// Payload forms of palette-block and texture updates.
inline constexpr std::uint16_t payloadRaw = 0;
inline constexpr std::uint16_t payloadStream = 2;
inline constexpr std::uint16_t payloadChunked = 4;

// What block compression returns: the payload form, a prefix (the chunk table of a chunked
// payload, empty otherwise) and the byte ranges that follow it. The ranges borrow memory from the
// caller's source or from the workspace that made them; they stay valid until the next encode on
// that workspace and while the source is unchanged, so callers copy them into their packet at once.
struct BlockPayload {
    std::uint16_t flags = payloadRaw;
    std::vector<std::uint8_t> prefix;
    std::vector<std::span<const std::uint8_t>> regions;

    // The prefix and every region together.
    std::size_t byteCount() const;
    // Appends the prefix and then every region, reserving room for all of them first.
    void append(std::vector<std::uint8_t>& buffer) const;
};

}  // namespace morvane::codec

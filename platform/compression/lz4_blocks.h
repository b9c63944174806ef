#pragma once

#include <cstddef>
#include <cstdint>

// The block framing of the LZ4 stream, shared by the stream's encoders and decoders of this
// folder; not for use outside it.
namespace morvane::platform::compression::blocks {

inline constexpr std::uint8_t compressedMagic[4] = {'b', 'v', '4', '1'};
inline constexpr std::uint8_t storedMagic[4] = {'b', 'v', '4', '-'};
inline constexpr std::uint8_t endMagic[4] = {'b', 'v', '4', '$'};
inline constexpr std::size_t compressedHeader = 12;
inline constexpr std::size_t storedHeader = 8;
inline constexpr std::size_t endMarker = 4;
// LZ4 matches reach at most 65,535 bytes back.
inline constexpr std::size_t window = 64 * 1024;

inline void putLittle32(std::uint8_t* out, std::uint32_t value) {
    out[0] = static_cast<std::uint8_t>(value);
    out[1] = static_cast<std::uint8_t>(value >> 8);
    out[2] = static_cast<std::uint8_t>(value >> 16);
    out[3] = static_cast<std::uint8_t>(value >> 24);
}

// One block of a stream as its header describes it.
struct Block {
    // Offset of the block's data (after its header) in the stream, and of its output.
    std::size_t input = 0;
    std::size_t output = 0;
    // Bytes of data in the stream, and bytes it expands to.
    std::size_t stored = 0;
    std::size_t expanded = 0;
    bool compressed = false;
};

enum class Step { block, end, malformed };

// Reads the header at `read` of a stream of `count` bytes whose earlier blocks expanded to
// `written` bytes. `block` means the header and its data lie within the stream and its output
// fits the capacity, and fills `block`; `end` is the end marker; anything else is `malformed`.
Step readBlock(const std::uint8_t* source, std::size_t count, std::size_t read, std::size_t written,
               std::size_t capacity, Block& block) noexcept;

// Expands the block into destination + block.output, with the `history` bytes of output right
// before it as the dictionary (at most one window of them is used). Returns whether exactly
// block.expanded bytes came out; a match that reaches before the history fails.
bool expandBlock(std::uint8_t* destination, const std::uint8_t* source, const Block& block,
                 std::size_t history) noexcept;

}  // namespace morvane::platform::compression::blocks

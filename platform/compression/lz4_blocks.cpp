/*
 * Parses and expands single blocks of the framed LZ4 stream. readBlock() checks a header against
 * the bytes left and the output capacity and fills a Block, whose offsets expandBlock() then uses
 * without checking them again, so only a Block from readBlock() with the same buffers may be
 * passed on.
 */
#include "platform/compression/lz4_blocks.h"

#include <lz4.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace morvane::platform::compression::blocks {

namespace {

std::uint32_t little32(const std::uint8_t* in) {
    return static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
           static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[3]) << 24;
}

bool isMagic(const std::uint8_t* in, const std::uint8_t (&magic)[4]) {
    return std::memcmp(in, magic, 4) == 0;
}

}  // namespace

Step readBlock(const std::uint8_t* source, std::size_t count, std::size_t read, std::size_t written,
               std::size_t capacity, Block& block) noexcept {
    // Rules out wrap-around in the subtractions below.
    if (read > count || written > capacity) return Step::malformed;
    const std::size_t left = count - read;
    if (left < endMarker) return Step::malformed;
    const std::uint8_t* header = source + read;
    // Bytes after the end marker are not looked at.
    if (isMagic(header, endMagic)) return Step::end;

    if (isMagic(header, storedMagic)) {
        if (left < storedHeader) return Step::malformed;
        const std::size_t length = little32(header + 4);
        // Subtracting from what is left avoids an overflowing sum: with capacity 100 and 60 bytes
        // written, a length of 40 fits and 41 is malformed.
        if (left - storedHeader < length || capacity - written < length) return Step::malformed;
        block = {read + storedHeader, written, length, length, false};
        return Step::block;
    }

    if (isMagic(header, compressedMagic)) {
        if (left < compressedHeader) return Step::malformed;
        const std::size_t expanded = little32(header + 4);
        const std::size_t stored = little32(header + 8);
        if (left - compressedHeader < stored || capacity - written < expanded) return Step::malformed;
        // LZ4 takes its sizes as int, so expandBlock() could not cast larger ones.
        if (expanded > INT_MAX || stored > INT_MAX) return Step::malformed;
        block = {read + compressedHeader, written, stored, expanded, true};
        return Step::block;
    }

    return Step::malformed;
}

bool expandBlock(std::uint8_t* destination, const std::uint8_t* source, const Block& block,
                 std::size_t history) noexcept {
    std::uint8_t* output = destination + block.output;
    const std::uint8_t* input = source + block.input;
    if (!block.compressed) {
        if (block.expanded > 0) std::memcpy(output, input, block.expanded);
        return true;
    }
    // A history of 100,000 bytes is cut to the last 65,536; a shorter one is used whole.
    const std::size_t dictionary = std::min(history, window);
    const int result = LZ4_decompress_safe_usingDict(
        reinterpret_cast<const char*>(input), reinterpret_cast<char*>(output), static_cast<int>(block.stored),
        static_cast<int>(block.expanded), reinterpret_cast<const char*>(output - dictionary),
        static_cast<int>(dictionary));
    // LZ4 reports an error as a negative result, which must be excluded before the unsigned cast.
    return result >= 0 && static_cast<std::size_t>(result) == block.expanded;
}

}  // namespace morvane::platform::compression::blocks

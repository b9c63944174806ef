#include "platform/compression/lz4_stream.h"

#include <lz4.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

namespace morvane::platform::compression {

namespace {

constexpr std::uint8_t compressedMagic[4] = {'b', 'v', '4', '1'};
constexpr std::uint8_t storedMagic[4] = {'b', 'v', '4', '-'};
constexpr std::uint8_t endMagic[4] = {'b', 'v', '4', '$'};
constexpr std::size_t compressedHeader = 12;
constexpr std::size_t storedHeader = 8;
constexpr std::size_t endMarker = 4;
// LZ4 matches reach at most 65,535 bytes back.
constexpr std::size_t window = 64 * 1024;

constexpr std::size_t streamStateSize = (sizeof(LZ4_stream_t) + 15) / 16 * 16;
constexpr std::size_t spillSize = LZ4_COMPRESSBOUND(Lz4Stream::blockInput);

void putLittle32(std::uint8_t* out, std::uint32_t value) {
    out[0] = static_cast<std::uint8_t>(value);
    out[1] = static_cast<std::uint8_t>(value >> 8);
    out[2] = static_cast<std::uint8_t>(value >> 16);
    out[3] = static_cast<std::uint8_t>(value >> 24);
}

std::uint32_t little32(const std::uint8_t* in) {
    return static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
           static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[3]) << 24;
}

bool isMagic(const std::uint8_t* in, const std::uint8_t (&magic)[4]) {
    return std::memcmp(in, magic, 4) == 0;
}

}  // namespace

std::size_t Lz4Stream::encodeScratchSize() noexcept {
    return streamStateSize + spillSize;
}

std::size_t Lz4Stream::encode(std::uint8_t* destination, std::size_t capacity, const std::uint8_t* source,
                              std::size_t count, void* scratch) noexcept {
    if (destination == nullptr || (source == nullptr && count > 0)) return 0;

    // The scratch holds the stream state and a spill area for a block that may not fit the
    // destination directly; without usable scratch the call brings its own.
    std::unique_ptr<std::uint8_t[]> owned;
    LZ4_stream_t* state = scratch != nullptr ? LZ4_initStream(scratch, sizeof(LZ4_stream_t)) : nullptr;
    if (state == nullptr) {
        owned.reset(new (std::nothrow) std::uint8_t[encodeScratchSize()]);
        if (!owned) return 0;
        scratch = owned.get();
        state = LZ4_initStream(scratch, sizeof(LZ4_stream_t));
        if (state == nullptr) return 0;
    }
    auto* spill = static_cast<std::uint8_t*>(scratch) + streamStateSize;

    std::size_t written = 0;
    for (std::size_t consumed = 0; consumed < count;) {
        const std::size_t length = std::min(blockInput, count - consumed);
        const std::uint8_t* input = source + consumed;
        const std::size_t room = capacity - written;
        // Compressing into a buffer of the full bound never fails, so the stream state always
        // holds this block as history for the next one, whichever form the block travels in.
        const int bound = LZ4_compressBound(static_cast<int>(length));
        std::uint8_t* target = room >= compressedHeader + static_cast<std::size_t>(bound)
                                   ? destination + written + compressedHeader
                                   : spill;
        const int result =
            LZ4_compress_fast_continue(state, reinterpret_cast<const char*>(input),
                                       reinterpret_cast<char*>(target), static_cast<int>(length), bound, 1);
        if (result > 0 && compressedHeader + static_cast<std::size_t>(result) < storedHeader + length) {
            const auto stored = static_cast<std::size_t>(result);
            if (room < compressedHeader + stored) return 0;
            std::uint8_t* header = destination + written;
            if (target == spill) std::memcpy(header + compressedHeader, spill, stored);
            std::memcpy(header, compressedMagic, 4);
            putLittle32(header + 4, static_cast<std::uint32_t>(length));
            putLittle32(header + 8, static_cast<std::uint32_t>(stored));
            written += compressedHeader + stored;
        } else {
            if (room < storedHeader + length) return 0;
            std::uint8_t* header = destination + written;
            std::memcpy(header, storedMagic, 4);
            putLittle32(header + 4, static_cast<std::uint32_t>(length));
            std::memcpy(header + storedHeader, input, length);
            written += storedHeader + length;
        }
        consumed += length;
    }
    if (capacity - written < endMarker) return 0;
    std::memcpy(destination + written, endMagic, endMarker);
    return written + endMarker;
}

std::size_t Lz4Stream::decode(std::uint8_t* destination, std::size_t capacity, const std::uint8_t* source,
                              std::size_t count, void*) noexcept {
    if (destination == nullptr || source == nullptr) return 0;

    std::size_t read = 0;
    std::size_t written = 0;
    while (true) {
        const std::size_t left = count - read;
        if (left < endMarker) return 0;
        const std::uint8_t* block = source + read;
        if (isMagic(block, endMagic)) return written;

        if (isMagic(block, storedMagic)) {
            if (left < storedHeader) return 0;
            const std::size_t length = little32(block + 4);
            if (left - storedHeader < length || capacity - written < length) return 0;
            if (length > 0) std::memcpy(destination + written, block + storedHeader, length);
            read += storedHeader + length;
            written += length;
            continue;
        }

        if (isMagic(block, compressedMagic)) {
            if (left < compressedHeader) return 0;
            const std::size_t expanded = little32(block + 4);
            const std::size_t stored = little32(block + 8);
            if (left - compressedHeader < stored || capacity - written < expanded) return 0;
            if (expanded > INT_MAX || stored > INT_MAX) return 0;
            // Earlier blocks' output, right before this block's, is the dictionary.
            const std::size_t dictionary = std::min(written, window);
            std::uint8_t* output = destination + written;
            const int result = LZ4_decompress_safe_usingDict(
                reinterpret_cast<const char*>(block + compressedHeader), reinterpret_cast<char*>(output),
                static_cast<int>(stored), static_cast<int>(expanded),
                reinterpret_cast<const char*>(output - dictionary), static_cast<int>(dictionary));
            if (result < 0 || static_cast<std::size_t>(result) != expanded) return 0;
            read += compressedHeader + stored;
            written += expanded;
            continue;
        }

        return 0;
    }
}

}  // namespace morvane::platform::compression

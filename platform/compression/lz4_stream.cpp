/*
 * Turns a buffer into a sequence of framed LZ4 blocks and back. encode() cuts the input into
 * pieces of at most blockInput bytes, writes each one compressed or stored, whichever is shorter,
 * and closes with the end marker; decode() walks the same framing through readBlock() and
 * expandBlock(). Both treat the blocks as one linked stream, so a block can refer to the data
 * before it and must be decoded in order into one contiguous buffer. Both return the bytes
 * produced, or 0 on failure.
 */
#include "platform/compression/lz4_stream.h"

#include <lz4.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "platform/compression/lz4_blocks.h"

namespace morvane::platform::compression {

namespace {

using namespace blocks;

// Rounded up to a multiple of 16, which is where the spill area starts: a size of 20 would become
// 32.
constexpr std::size_t streamStateSize = (sizeof(LZ4_stream_t) + 15) / 16 * 16;
constexpr std::size_t spillSize = LZ4_COMPRESSBOUND(Lz4Stream::blockInput);

}  // namespace

std::size_t Lz4Stream::encodeScratchSize() noexcept {
    return streamStateSize + spillSize;
}

std::size_t Lz4Stream::encode(std::uint8_t* destination, std::size_t capacity, const std::uint8_t* source,
                              std::size_t count, void* scratch, int acceleration) noexcept {
    if (destination == nullptr || (source == nullptr && count > 0)) return 0;
    acceleration = std::max(acceleration, 1);

    // The scratch holds the stream state and a spill area for a block that may not fit the
    // destination directly; without usable scratch the call brings its own.
    std::unique_ptr<std::uint8_t[]> owned;
    // LZ4_initStream() returns null for a misaligned buffer, which leads to the fallback
    // allocation below.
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
        // Direct output needs the whole worst-case bound free, not just the actual size; near the
        // end of the destination the block goes through the spill and is copied if it turns out to
        // fit.
        std::uint8_t* target = room >= compressedHeader + static_cast<std::size_t>(bound)
                                   ? destination + written + compressedHeader
                                   : spill;
        const int result = LZ4_compress_fast_continue(state, reinterpret_cast<const char*>(input),
                                                      reinterpret_cast<char*>(target),
                                                      static_cast<int>(length), bound, acceleration);
        // Compression must win with headers counted: for 1,000 input bytes the stored form costs
        // 1,008, so 995 compressed bytes (1,007) are used while 996 (1,008) are not.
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
    // The blocks may fill the destination to its last byte, so the marker needs its own check.
    if (capacity - written < endMarker) return 0;
    std::memcpy(destination + written, endMagic, endMarker);
    return written + endMarker;
}

std::size_t Lz4Stream::decode(std::uint8_t* destination, std::size_t capacity, const std::uint8_t* source,
                              std::size_t count, void*) noexcept {
    if (destination == nullptr || source == nullptr) return 0;

    std::size_t read = 0;
    std::size_t written = 0;
    // The loop ends for any input: each block moves read forward by at least its 8-byte header,
    // and readBlock() refuses to go past the end of the source.
    while (true) {
        Block block;
        switch (readBlock(source, count, read, written, capacity, block)) {
            case Step::end:
                return written;
            case Step::malformed:
                return 0;
            case Step::block:
                break;
        }
        // Earlier blocks' output, right before this block's, is the dictionary.
        if (!expandBlock(destination, source, block, written)) return 0;
        // The two positions advance separately: a compressed block of 12 + 300 bytes that expands
        // to 1,000 moves read by 312 and written by 1,000.
        read = block.input + block.stored;
        written += block.expanded;
    }
}

}  // namespace morvane::platform::compression

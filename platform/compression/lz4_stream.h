#pragma once

#include <cstddef>
#include <cstdint>

namespace morvane::platform::compression {

// The LZ4 stream that every compressed payload of the protocol travels in: a sequence of blocks,
// each "bv41" (decoded size, stored size, one LZ4 block) or "bv4-" (size, raw bytes), closed by the
// end marker "bv4$". Block header integers are little-endian. A compressed block may copy from the
// output of the blocks before it in the same stream (up to 64 KiB back).
//
// Both calls work on whole buffers and are safe to run concurrently, each with its own scratch.
class Lz4Stream {
  public:
    // Bytes of input per block the encoder writes; consecutive blocks are linked.
    static constexpr std::size_t blockInput = 64 * 1024;

    // Scratch memory an encode call can use instead of allocating its own. Align it to 16 bytes.
    static std::size_t encodeScratchSize() noexcept;
    // Decoding needs no scratch memory.
    static std::size_t decodeScratchSize() noexcept { return 0; }

    // Writes one complete stream of the source, with its end marker, into the destination. Returns
    // the stream's size, or 0 when it does not fit the destination's capacity. The scratch may be
    // null (or misaligned); the call then allocates its own. An `acceleration` above 1 searches for
    // fewer matches: faster, for a slightly larger stream of the same form (values below 1 count
    // as 1).
    static std::size_t encode(std::uint8_t* destination, std::size_t capacity, const std::uint8_t* source,
                              std::size_t count, void* scratch = nullptr, int acceleration = 1) noexcept;

    // Expands one stream into the destination and returns the number of bytes written. Returns 0
    // for a malformed stream (unknown block magic, truncated header or block, a stream without end
    // marker, a block that does not expand to its stated size) and for one that would expand past
    // the capacity. Whatever follows the end marker is not read.
    static std::size_t decode(std::uint8_t* destination, std::size_t capacity, const std::uint8_t* source,
                              std::size_t count, void* scratch = nullptr) noexcept;
};

}  // namespace morvane::platform::compression

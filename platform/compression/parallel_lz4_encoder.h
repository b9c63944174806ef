#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/compression/lz4_stream.h"

namespace morvane::platform::compression {

// Writes one LZ4 stream of a large input whose runs of blocks are compressed side by side on the
// parallel loop. A run's first block starts without history, so no block copies from another run
// and the result is an ordinary stream that Lz4Stream::decode reads; it is a little larger than
// the fully linked stream of Lz4Stream::encode. A run that does not shrink travels stored.
//
// The input need not lie in one piece: a caller can hand each run over as it makes it (gathered
// into a buffer of the worker's own that stays in its cache), so nothing is copied twice.
//
// Two steps, so that the caller can place the stream where it needs it once its size is known:
// `compress` into caller-owned scratch, then `write`. One encoder serves one caller at a time;
// its per-worker state is kept between calls.
class ParallelLz4Encoder {
  public:
    // Bytes of input per run: 8 linked blocks.
    static constexpr std::size_t runBytes = 8 * Lz4Stream::blockInput;

    // Gives the encoder the input bytes [offset, offset + length) of one run (offset a multiple of
    // runBytes, length at most runBytes): returns where they are, either in the caller's own memory
    // or in `buffer` (runBytes bytes of the worker's own) after filling it. Called side by side for
    // different runs, once per run.
    using RunInput =
        std::function<const std::uint8_t*(std::size_t offset, std::size_t length, std::uint8_t* buffer)>;

    // Scratch bytes that a stream of `count` input bytes needs: a slot per run that holds the run
    // in whichever form it travels.
    static std::size_t scratchBytes(std::size_t count);

    // Compresses `count` bytes of input into `scratch` and returns the size of the stream, end
    // marker included. Returns 0 when that size would not stay below `limit`. Every run's input is
    // asked for exactly once, except when the arguments are refused (no input, or scratch below
    // scratchBytes(count)): then none is, and the result is 0.
    std::size_t compress(std::size_t count, const RunInput& input, std::uint8_t* scratch,
                         std::size_t scratchCapacity, std::size_t limit);
    // The same over `count` bytes in one piece at `source`.
    std::size_t compress(const std::uint8_t* source, std::size_t count, std::uint8_t* scratch,
                         std::size_t scratchCapacity, std::size_t limit);

    // Writes the stream measured by the last successful `compress` (its size in bytes) to
    // `destination`, side by side. The scratch of that call must be unchanged; its input is not read.
    void write(std::uint8_t* destination) const;

  private:
    struct Run {
        // Bytes of the run in the stream without an end marker, in its slot of the scratch.
        std::size_t packed = 0;
        std::size_t offset = 0;
    };

    const std::uint8_t* scratch_ = nullptr;
    std::size_t size_ = 0;
    std::vector<Run> runs_;
    std::vector<std::unique_ptr<std::uint8_t[]>> workerScratch_;
    std::vector<std::unique_ptr<std::uint8_t[]>> workerInput_;
};

}  // namespace morvane::platform::compression

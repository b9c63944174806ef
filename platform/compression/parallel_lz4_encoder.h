#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/compression/lz4_stream.h"

namespace morvane::platform::compression {

// Writes one LZ4 stream of a large buffer whose runs of blocks are compressed side by side on the
// parallel loop. A run's first block starts without history, so no block copies from another run
// and the result is an ordinary stream that Lz4Stream::decode reads; it is a little larger than
// the fully linked stream of Lz4Stream::encode. A run that does not shrink travels stored.
//
// Two steps, so that the caller can place the stream where it needs it once its size is known:
// `compress` into caller-owned scratch, then `write`. One encoder serves one caller at a time;
// its per-worker state is kept between calls.
class ParallelLz4Encoder {
  public:
    // Bytes of input per run: 8 linked blocks.
    static constexpr std::size_t runBytes = 8 * Lz4Stream::blockInput;

    // Compresses `count` bytes of `source` into `scratch` (run i at i x runBytes, so at least
    // `count` bytes) and returns the size of the stream, end marker included. Returns 0 when that
    // size would not stay below `limit`, or for a missing pointer or short scratch.
    std::size_t compress(const std::uint8_t* source, std::size_t count, std::uint8_t* scratch,
                         std::size_t scratchCapacity, std::size_t limit);

    // Writes the stream measured by the last successful `compress` (its size in bytes) to
    // `destination`, side by side. The source and scratch of that call must be unchanged.
    void write(std::uint8_t* destination) const;

  private:
    struct Run {
        std::size_t input = 0;
        // Bytes of the run in the stream without an end marker; 0 while it is not compressed.
        std::size_t packed = 0;
        std::size_t offset = 0;
    };

    const std::uint8_t* source_ = nullptr;
    const std::uint8_t* scratch_ = nullptr;
    std::size_t size_ = 0;
    std::vector<Run> runs_;
    std::vector<std::unique_ptr<std::uint8_t[]>> workerScratch_;
};

}  // namespace morvane::platform::compression

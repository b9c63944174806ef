#pragma once

#include <atomic>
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
// Two steps, so that the caller can place the stream where it needs it once its size is known:
// `compress` into caller-owned scratch, then `write`. One encoder serves one caller at a time;
// its per-worker state is kept between calls.
class ParallelLz4Encoder {
  public:
    // Bytes of input per run: 2 linked blocks. A run starts at every multiple of it without
    // history, so no block copies from before its run and a parallel decoder expands each run on
    // its own. Each run is one iteration of the parallel loop, so even a small input is spread over
    // many workers, and workers move between this loop and another caller's from one run to the
    // next.
    static constexpr std::size_t runBytes = 2 * Lz4Stream::blockInput;

    // `acceleration` as for Lz4Stream::encode: above 1, each run is compressed faster into a
    // slightly larger stream that the same decoder reads.
    explicit ParallelLz4Encoder(int acceleration = 1) : acceleration_(acceleration) {}

    // Scratch bytes that a stream of `count` input bytes needs: a slot per run that holds the run
    // in whichever form it travels.
    static std::size_t scratchBytes(std::size_t count);

    // Compresses `count` bytes at `source` into `scratch` and returns the size of the stream, end
    // marker included. Returns 0 when that size would not stay below `limit`, and for refused
    // arguments (no input, or scratch below scratchBytes(count)).
    std::size_t compress(const std::uint8_t* source, std::size_t count, std::uint8_t* scratch,
                         std::size_t scratchCapacity, std::size_t limit);

    // An input that lies in pieces of equal size spread over memory: piece k is `bytes` bytes at
    // at[k], and the input is the pieces one after the other. `bytes` divides runBytes, so a run is
    // whole pieces; a run whose pieces do not follow each other in memory is first put together in
    // a worker's buffer.
    struct Pieces {
        const std::uint8_t* const* at = nullptr;
        std::size_t count = 0;
        std::size_t bytes = 0;
    };
    // The same as the other `compress` for the input made of `pieces`; also refuses pieces whose
    // size does not divide runBytes.
    std::size_t compress(const Pieces& pieces, std::uint8_t* scratch, std::size_t scratchCapacity,
                         std::size_t limit);

    // An input of `count` pieces of `bytes` each that the caller writes on demand: put(k, out)
    // writes piece k's `bytes` bytes at `out`. `bytes` divides runBytes; each run's pieces are
    // written into a worker's buffer, where the compressor reads them while they are still in cache.
    // `put` runs on the loop's workers, for different pieces at once.
    struct PieceWriter {
        std::size_t count = 0;
        std::size_t bytes = 0;
        std::function<void(std::size_t piece, std::uint8_t* out)> put;
    };
    // The same as the other `compress` for the input that `pieces` writes; also refuses pieces
    // whose size does not divide runBytes, and a writer without `put`.
    std::size_t compress(const PieceWriter& pieces, std::uint8_t* scratch, std::size_t scratchCapacity,
                         std::size_t limit);

    // Writes the stream measured by the last successful `compress` (its size in bytes) to
    // `destination`, side by side. The scratch of that call must be unchanged; its input is not read.
    void write(std::uint8_t* destination) const;

  private:
    struct Run {
        // Bytes of the run in the stream without an end marker, in its slot of the scratch.
        std::size_t packed = 0;
        std::size_t offset = 0;
    };

    // A worker's scratch that no other run of the call is using.
    std::size_t borrowWorker();
    // Compresses `count` input bytes whose run i is found by input(i, length, buffer): a pointer to
    // the run's `length` bytes, which may be put together in `buffer` (runBytes bytes).
    template <typename Input>
    std::size_t compressRuns(std::size_t count, const Input& input, std::uint8_t* scratch,
                             std::size_t scratchCapacity, std::size_t limit, bool withBuffers);

    const int acceleration_;
    const std::uint8_t* scratch_ = nullptr;
    std::size_t size_ = 0;
    std::vector<Run> runs_;
    std::vector<std::unique_ptr<std::uint8_t[]>> workerScratch_;
    // Per worker, room for a run put together from pieces.
    std::vector<std::unique_ptr<std::uint8_t[]>> workerInput_;
    std::vector<std::atomic<bool>> workerBusy_;
};

}  // namespace morvane::platform::compression

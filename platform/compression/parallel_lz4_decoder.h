#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/compression/lz4_blocks.h"
#include "platform/compression/parallel_lz4_encoder.h"

namespace morvane::platform::compression {

// Expands a large LZ4 stream on the parallel loop, with the result of Lz4Stream::decode for every
// stream, well formed or not.
//
// One serial pass over the block headers checks the framing and places every block's output;
// the blocks are then cut into groups of about `groupBytes` of output, and each group is expanded
// on its own, its first block without history and the rest with the group's own output before
// them. A block that decodes without history referred to none, so its output is the one the
// linked decode gives. A group whose block needs output from before the group (any stream may
// link every block) is finished afterwards, in order, with the whole output before it. Streams of
// the parallel encoder, whose runs start without history, never take that path.
//
// Small streams are expanded serially. One decoder serves one caller at a time; it keeps its
// tables between calls.
class ParallelLz4Decoder {
  public:
    // Bytes of output per group: a run of the parallel encoder, which starts without history. Small
    // groups spread even a stream of a few megabytes over every worker, and over whichever of them
    // gets a processor first when the machine is busy.
    static constexpr std::size_t groupBytes = ParallelLz4Encoder::runBytes;
    // Capacities below this (a megabyte) are expanded serially.
    static constexpr std::size_t parallelFrom = 8 * groupBytes;

    // The contract of Lz4Stream::decode: returns the number of bytes written, or 0 for a
    // malformed stream or one that would expand past the capacity.
    std::size_t decode(std::uint8_t* destination, std::size_t capacity, const std::uint8_t* source,
                       std::size_t count);

  private:
    struct Group {
        std::size_t first = 0;
        std::size_t end = 0;
        // The first block that is still to be expanded with the output before the group.
        std::size_t unfinished = 0;
    };

    // Reads every header into the tables and `total` with the stream's output size; false for a
    // malformed stream.
    bool scan(const std::uint8_t* source, std::size_t count, std::size_t capacity, std::size_t& total);
    void expandGroup(std::uint8_t* destination, const std::uint8_t* source, Group& group) const;

    std::vector<blocks::Block> blocks_;
    std::vector<Group> groups_;
};

}  // namespace morvane::platform::compression

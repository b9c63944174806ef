/*
 * Expands a compressed stream into a caller's buffer using several threads where the buffer is
 * large enough. A serial scan fills the block and group tables, which the threads then only read,
 * apart from the one group each of them has claimed. Expansion of a group stops at the first block
 * that fails on the group's own output, and the index of that block is left in the group. A last
 * serial pass resumes from those indexes in stream order and decides whether the stream is valid.
 */
#include "platform/compression/parallel_lz4_decoder.h"

#include <algorithm>
#include <atomic>

#include "platform/compression/lz4_stream.h"
#include "platform/dispatch/parallel_loop.h"

namespace morvane::platform::compression {

using blocks::Block;
using blocks::Step;

bool ParallelLz4Decoder::scan(const std::uint8_t* source, std::size_t count, std::size_t capacity,
                              std::size_t& total) {
    // Clearing here drops what an earlier call left, including the partly filled tables of a scan
    // that ended as malformed.
    blocks_.clear();
    groups_.clear();
    std::size_t read = 0;
    std::size_t written = 0;
    while (true) {
        Block block;
        switch (blocks::readBlock(source, count, read, written, capacity, block)) {
            case Step::end:
                // Each group is pushed with an end of 0 and closed only when the next one starts
                // or, for the last, here. A stream without blocks leaves no groups and a total of
                // 0.
                if (!groups_.empty()) groups_.back().end = blocks_.size();
                total = written;
                return true;
            case Step::malformed:
                return false;
            case Step::block:
                break;
        }
        // A group ends at the first block start a whole group's output after its own.
        if (groups_.empty() || written - blocks_[groups_.back().first].output >= groupBytes) {
            // With blocks of 65536 bytes, the blocks at output 0 and 65536 share a group, and the
            // one at 131072 starts the next. A larger block is not split, so a group may exceed
            // groupBytes.
            if (!groups_.empty()) groups_.back().end = blocks_.size();
            groups_.push_back({blocks_.size(), 0, 0});
        }
        blocks_.push_back(block);
        read = block.input + block.stored;
        written += block.expanded;
    }
}

void ParallelLz4Decoder::expandGroup(std::uint8_t* destination, const std::uint8_t* source,
                                     Group& group) const {
    const std::size_t start = blocks_[group.first].output;
    for (std::size_t i = group.first; i < group.end; ++i) {
        // The last argument is how much output before the block may be copied from: 0 for the
        // group's first block, 65536 for a second block after one of that size.
        if (!blocks::expandBlock(destination, source, blocks_[i], blocks_[i].output - start)) {
            // The rest of the group is left as well, since later blocks may copy from the output
            // this one has yet to produce.
            group.unfinished = i;
            return;
        }
    }
    group.unfinished = group.end;
}

std::size_t ParallelLz4Decoder::decode(std::uint8_t* destination, std::size_t capacity,
                                       const std::uint8_t* source, std::size_t count) {
    // The capacity picks the path, not the stream's real size, which is unknown before the scan.
    if (capacity < parallelFrom) return Lz4Stream::decode(destination, capacity, source, count);
    if (destination == nullptr || source == nullptr) return 0;

    std::size_t total = 0;
    if (!scan(source, count, capacity, total)) return 0;

    // Groups write only their own output and read only their own output and the stream, so they
    // run side by side.
    const std::size_t groups = groups_.size();
    const std::size_t workers = std::min<std::size_t>(groups, dispatch::activeProcessorCount());
    // Groups are handed out by a shared counter, so each index is claimed once and a thread that
    // finishes early takes the next one.
    std::atomic<std::size_t> next{0};
    dispatch::concurrentPerform(workers, [&](std::size_t) {
        for (std::size_t i = next.fetch_add(1); i < groups; i = next.fetch_add(1))
            expandGroup(destination, source, groups_[i]);
    });

    // What needed output from before its group, in order, with the whole output before it.
    for (const Group& group : groups_) {
        // A fully expanded group has unfinished equal to end and is skipped. Going in order
        // matters: all output before a block is final by the time it is retried, so a failure here
        // means a malformed stream.
        for (std::size_t i = group.unfinished; i < group.end; ++i) {
            if (!blocks::expandBlock(destination, source, blocks_[i], blocks_[i].output)) return 0;
        }
    }
    return total;
}

}  // namespace morvane::platform::compression

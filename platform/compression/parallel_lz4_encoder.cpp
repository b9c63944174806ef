#include "platform/compression/parallel_lz4_encoder.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/compression/lz4_blocks.h"
#include "platform/dispatch/parallel_loop.h"

namespace morvane::platform::compression {

namespace {

using namespace blocks;

// A run written as stored blocks of the encoder's block size.
std::size_t storedSize(std::size_t input) {
    const std::size_t blocks = (input + Lz4Stream::blockInput - 1) / Lz4Stream::blockInput;
    return input + blocks * storedHeader;
}

void writeStored(std::uint8_t* out, const std::uint8_t* input, std::size_t count) {
    for (std::size_t done = 0; done < count;) {
        const std::size_t length = std::min(Lz4Stream::blockInput, count - done);
        std::memcpy(out, storedMagic, 4);
        putLittle32(out + 4, static_cast<std::uint32_t>(length));
        std::memcpy(out + storedHeader, input + done, length);
        out += storedHeader + length;
        done += length;
    }
}

}  // namespace

std::size_t ParallelLz4Encoder::scratchBytes(std::size_t count) {
    const std::size_t runs = (count + runBytes - 1) / runBytes;
    return runs * storedSize(runBytes);
}

std::size_t ParallelLz4Encoder::compress(std::size_t count, const RunInput& input, std::uint8_t* scratch,
                                         std::size_t scratchCapacity, std::size_t limit) {
    size_ = 0;
    runs_.clear();
    if (!input || scratch == nullptr || scratchCapacity < scratchBytes(count)) return 0;

    const std::size_t runs = (count + runBytes - 1) / runBytes;
    const std::size_t slot = storedSize(runBytes);
    runs_.resize(runs);
    const std::size_t workers = std::min<std::size_t>(runs, dispatch::activeProcessorCount());
    while (workerScratch_.size() < workers) {
        workerScratch_.emplace_back(new std::uint8_t[Lz4Stream::encodeScratchSize()]);
        workerInput_.emplace_back(new std::uint8_t[runBytes]);
    }

    std::atomic<std::size_t> next{0};
    dispatch::concurrentPerform(workers, [&](std::size_t worker) {
        for (std::size_t i = next.fetch_add(1); i < runs; i = next.fetch_add(1)) {
            const std::size_t length = std::min(runBytes, count - i * runBytes);
            const std::uint8_t* bytes = input(i * runBytes, length, workerInput_[worker].get());
            std::uint8_t* out = scratch + i * slot;
            // A run's own stream ends in a marker that the joined stream drops. Its room is its own
            // length, so a run that does not shrink is stored instead, from the input at hand.
            const std::size_t stream =
                Lz4Stream::encode(out, length, bytes, length, workerScratch_[worker].get());
            if (stream > endMarker) {
                runs_[i].packed = stream - endMarker;
            } else {
                writeStored(out, bytes, length);
                runs_[i].packed = storedSize(length);
            }
        }
    });

    std::size_t offset = 0;
    for (Run& run : runs_) {
        run.offset = offset;
        offset += run.packed;
    }
    const std::size_t size = offset + endMarker;
    if (size >= limit) {
        runs_.clear();
        return 0;
    }
    scratch_ = scratch;
    size_ = size;
    return size;
}

std::size_t ParallelLz4Encoder::compress(const std::uint8_t* source, std::size_t count, std::uint8_t* scratch,
                                         std::size_t scratchCapacity, std::size_t limit) {
    if (source == nullptr && count > 0) {
        size_ = 0;
        runs_.clear();
        return 0;
    }
    return compress(
        count, [source](std::size_t offset, std::size_t, std::uint8_t*) { return source + offset; }, scratch,
        scratchCapacity, limit);
}

void ParallelLz4Encoder::write(std::uint8_t* destination) const {
    if (size_ == 0) return;
    const std::size_t slot = storedSize(runBytes);
    dispatch::concurrentPerform(runs_.size(), [&](std::size_t i) {
        std::memcpy(destination + runs_[i].offset, scratch_ + i * slot, runs_[i].packed);
    });
    std::memcpy(destination + size_ - endMarker, endMagic, endMarker);
}

}  // namespace morvane::platform::compression

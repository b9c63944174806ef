/*
 * Compresses an input as independent runs on several threads and joins the results into one
 * stream. Each form of compress only checks its arguments and supplies a function that finds the
 * bytes of run i; compressRuns does the work they share. Every run is packed into its own fixed
 * slot of the caller's scratch, so threads need no lock for output. Offsets follow from a serial
 * sum over the packed sizes, and write later copies the slots, without their gaps, to the
 * destination. A refused or oversized compress leaves size_ at 0, which turns write into a no-op.
 */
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
    // Rounds up to whole blocks, as every block carries its own header. For 100000 bytes that is 2
    // blocks, so 100000 plus two headers.
    const std::size_t blocks = (input + Lz4Stream::blockInput - 1) / Lz4Stream::blockInput;
    return input + blocks * storedHeader;
}

// Needs storedSize(count) bytes at out. An input of 100000 bytes becomes blocks of 65536 and
// 34464; a count of 0 writes nothing.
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

// A short last run still gets a full slot, so that slot i starts at i * storedSize(runBytes). For
// 300000 bytes there are 3 runs, hence 3 slots, though the last run holds only 37856 bytes. The
// stored form sizes the slot because it is the largest a run can take.
std::size_t ParallelLz4Encoder::scratchBytes(std::size_t count) {
    const std::size_t runs = (count + runBytes - 1) / runBytes;
    return runs * storedSize(runBytes);
}

std::size_t ParallelLz4Encoder::compress(const std::uint8_t* source, std::size_t count, std::uint8_t* scratch,
                                         std::size_t scratchCapacity, std::size_t limit) {
    // Forgetting the previous result first means that any early return below leaves nothing for
    // write to copy.
    size_ = 0;
    runs_.clear();
    if (source == nullptr && count > 0) return 0;
    // The input is already contiguous, so a run is just a pointer into it, and no worker buffers
    // are requested.
    return compressRuns(
        count, [source](std::size_t i, std::size_t, std::uint8_t*) { return source + i * runBytes; }, scratch,
        scratchCapacity, limit, false);
}

std::size_t ParallelLz4Encoder::compress(const Pieces& pieces, std::uint8_t* scratch,
                                         std::size_t scratchCapacity, std::size_t limit) {
    size_ = 0;
    runs_.clear();
    // The division test also guarantees that no piece straddles two runs, which the index
    // arithmetic of the lambda depends on.
    if (pieces.bytes == 0 || runBytes % pieces.bytes != 0 || (pieces.at == nullptr && pieces.count > 0))
        return 0;
    const std::size_t perRun = runBytes / pieces.bytes;
    // Pointers are checked up front because the lambda runs on the workers and has no way to
    // report a failure.
    for (std::size_t k = 0; k < pieces.count; ++k) {
        if (pieces.at[k] == nullptr) return 0;
    }
    const auto input = [&pieces, perRun](std::size_t i, std::size_t length, std::uint8_t* buffer) {
        const std::uint8_t* const* at = pieces.at + i * perRun;
        // The last run may hold fewer than perRun pieces. With pieces of 32768 bytes, perRun is 4;
        // 6 pieces make a run of 4 and one of 2.
        const std::size_t n = length / pieces.bytes;
        bool adjacent = true;
        for (std::size_t j = 1; j < n && adjacent; ++j)
            adjacent = at[j] == at[0] + j * pieces.bytes;
        // Pieces that already lie one after the other are read in place, which saves the copy.
        if (adjacent) return at[0];
        for (std::size_t j = 0; j < n; ++j)
            std::memcpy(buffer + j * pieces.bytes, at[j], pieces.bytes);
        // The cast gives both return statements the same type, as the deduced return type of a
        // lambda requires.
        return static_cast<const std::uint8_t*>(buffer);
    };
    return compressRuns(pieces.count * pieces.bytes, input, scratch, scratchCapacity, limit, true);
}

std::size_t ParallelLz4Encoder::compress(const PieceWriter& pieces, std::uint8_t* scratch,
                                         std::size_t scratchCapacity, std::size_t limit) {
    size_ = 0;
    runs_.clear();
    if (pieces.bytes == 0 || runBytes % pieces.bytes != 0 || !pieces.put) return 0;
    const std::size_t perRun = runBytes / pieces.bytes;
    const auto input = [&pieces, perRun](std::size_t i, std::size_t length, std::uint8_t* buffer) {
        // Piece numbers count over the whole input: with 4 pieces per run, run 1 asks for pieces 4
        // to 7. The buffer belongs to this run until its iteration ends, so put may fill it
        // without locking.
        for (std::size_t j = 0; j < length / pieces.bytes; ++j)
            pieces.put(i * perRun + j, buffer + j * pieces.bytes);
        return static_cast<const std::uint8_t*>(buffer);
    };
    return compressRuns(pieces.count * pieces.bytes, input, scratch, scratchCapacity, limit, true);
}

template <typename Input>
std::size_t ParallelLz4Encoder::compressRuns(std::size_t count, const Input& input, std::uint8_t* scratch,
                                             std::size_t scratchCapacity, std::size_t limit,
                                             bool withBuffers) {
    // The scratch must be non-null even for an empty input, although scratchBytes(0) is 0.
    if (scratch == nullptr || scratchCapacity < scratchBytes(count)) return 0;

    const std::size_t runs = (count + runBytes - 1) / runBytes;
    const std::size_t slot = storedSize(runBytes);
    runs_.resize(runs);
    // A run borrows a worker's scratch for its time; no more runs go at once than the loop has
    // threads.
    const std::size_t workers = std::min<std::size_t>(runs, dispatch::activeProcessorCount());
    // Worker state only grows, so later calls reuse the allocations. Input buffers are added only
    // once a call needs them, and then for every existing worker, since any of them may be
    // borrowed.
    while (workerScratch_.size() < workers)
        workerScratch_.emplace_back(new std::uint8_t[Lz4Stream::encodeScratchSize()]);
    if (withBuffers) {
        while (workerInput_.size() < workerScratch_.size())
            workerInput_.emplace_back(new std::uint8_t[runBytes]);
    }
    if (workerBusy_.size() < workerScratch_.size()) {
        // Atomics cannot be moved, so the vector is replaced rather than resized. No run is in
        // progress at this point, and the new flags all start as false.
        workerBusy_ = std::vector<std::atomic<bool>>(workerScratch_.size());
    }

    dispatch::concurrentPerform(runs, [&](std::size_t i) {
        const std::size_t worker = borrowWorker();
        // The destructor frees the worker on every way out of the iteration. Its release store
        // pairs with the acquire in borrowWorker, so the next borrower sees this run's use of the
        // buffers as finished.
        struct GiveBack {
            std::atomic<bool>& busy;
            ~GiveBack() { busy.store(false, std::memory_order_release); }
        } giveBack{workerBusy_[worker]};
        const std::size_t length = std::min(runBytes, count - i * runBytes);
        const std::uint8_t* bytes = input(i, length, withBuffers ? workerInput_[worker].get() : nullptr);
        std::uint8_t* out = scratch + i * slot;
        // A run's own stream ends in a marker that the joined stream drops. Its room is its own
        // length, so a run that does not shrink is stored instead.
        const std::size_t stream =
            Lz4Stream::encode(out, length, bytes, length, workerScratch_[worker].get(), acceleration_);
        // The encoder returns 0 when the run does not fit its own length, and that lands in the
        // stored branch too. writeStored then starts again at the beginning of the slot, over
        // whatever the attempt left there.
        if (stream > endMarker) {
            runs_[i].packed = stream - endMarker;
        } else {
            writeStored(out, bytes, length);
            runs_[i].packed = storedSize(length);
        }
    });

    // Offsets are a running sum: packed sizes of 1000, 131088 and 500 give offsets 0, 1000 and
    // 132088, with the end marker at 132588. An empty input has no runs and yields the end marker
    // alone.
    std::size_t offset = 0;
    for (Run& run : runs_) {
        run.offset = offset;
        offset += run.packed;
    }
    const std::size_t size = offset + endMarker;
    // A stream exactly as large as the limit is refused, so passing the raw size as the limit
    // accepts only real savings.
    if (size >= limit) {
        runs_.clear();
        return 0;
    }
    scratch_ = scratch;
    size_ = size;
    return size;
}

// Spins until a flag is free. It relies on the loop running no more iterations at once than there
// are flags; otherwise the surplus threads would burn time here until a run ends.
std::size_t ParallelLz4Encoder::borrowWorker() {
    while (true) {
        for (std::size_t worker = 0; worker < workerBusy_.size(); ++worker) {
            // A failed exchange overwrites the expected value with true, so it must be reset to
            // false for each flag tried.
            bool busy = false;
            if (workerBusy_[worker].compare_exchange_strong(busy, true, std::memory_order_acquire))
                return worker;
        }
    }
}

void ParallelLz4Encoder::write(std::uint8_t* destination) const {
    if (size_ == 0) return;
    // Must be the same slot size as in compressRuns, since the runs are found again by their index
    // alone.
    const std::size_t slot = storedSize(runBytes);
    // The runs are copied in pieces of about 4 MiB side by side: a stream of up to that size is
    // copied by the caller alone. It takes the caller about a tenth of a millisecond from cache,
    // less than a helper of the loop can add on a busy machine, where the caller may end up waiting
    // for one that was put aside in the middle of its piece.
    constexpr std::size_t pieceBytes = 4 << 20;
    // Holds the run indexes where pieces begin, closed by the number of runs. Stored full runs of
    // 131088 bytes reach the threshold at the 32nd, so 40 of them give 0, 32, 40. The test on i +
    // 1 avoids an empty piece after the last run.
    std::vector<std::size_t> pieces{0};
    for (std::size_t i = 0, bytes = 0; i < runs_.size(); ++i) {
        bytes += runs_[i].packed;
        if (bytes >= pieceBytes && i + 1 < runs_.size()) {
            pieces.push_back(i + 1);
            bytes = 0;
        }
    }
    pieces.push_back(runs_.size());
    dispatch::concurrentPerform(pieces.size() - 1, [&](std::size_t piece) {
        for (std::size_t i = pieces[piece]; i < pieces[piece + 1]; ++i)
            std::memcpy(destination + runs_[i].offset, scratch_ + i * slot, runs_[i].packed);
    });
    // The runs were packed without their own end markers, so the single one of the joined stream
    // is added here.
    std::memcpy(destination + size_ - endMarker, endMagic, endMarker);
}

}  // namespace morvane::platform::compression

/*
 * Packs a buffer into the smallest form that pays off and expands it again. encode may sample the
 * data first, then tries one stream or hands chunks to encodeChunk on parallel workers, and falls
 * back to the source bytes whenever packing saves nothing. decode picks the matching path from the
 * flags and has decodeChunk fill the destination. Workers share encoded_, sizes_, formats_ and
 * chunks_ without a lock because each chunk has its own slot, while scratch and plane buffers
 * belong to one worker index. An encoded payload points into the source or encoded_, so it must be
 * used up before the next encode.
 */
#include "codec/block_compression_workspace.h"

#include <algorithm>
#include <cstring>

#include "link/big_endian.h"
#include "link/protocol_limits.h"
#include "link/varno_error.h"
#include "platform/compression/lz4_stream.h"
#include "platform/dispatch/parallel_loop.h"

namespace morvane::codec {

namespace {

using platform::compression::Lz4Stream;

constexpr std::size_t chunkBytes = native::blockChunkBytes;
constexpr std::int64_t maximumRaw = static_cast<std::int64_t>(link::ProtocolLimits::maximumTileData);
// Inputs below this size are neither probed for incompressibility nor tried as byte planes.
constexpr std::size_t probeThreshold = 65'536;
constexpr std::size_t sampleBytes = 4096;
constexpr std::size_t chunkProbeBytes = 16'384;
// A chunk whose first 16 KiB shrink below this already does very well with plain LZ4.
constexpr std::size_t plainIsGood = 2048;

// The bytes are left uninitialised, and a codec that asks for no scratch gets null.
std::uint8_t* allocateScratch(std::size_t size) {
    return size == 0 ? nullptr : new std::uint8_t[size];
}

}  // namespace

// One processor gives 1 worker, three give 2, and eight give 4.
std::int64_t BlockCompressionWorkspace::defaultWorkers() {
    const auto processors = static_cast<std::int64_t>(platform::dispatch::activeProcessorCount());
    return std::min<std::int64_t>(std::max<std::int64_t>(processors - 1, 1), 4);
}

BlockCompressionWorkspace::BlockCompressionWorkspace() : BlockCompressionWorkspace(defaultWorkers()) {}

BlockCompressionWorkspace::BlockCompressionWorkspace(std::int64_t workers)
    : workers_(std::clamp<std::int64_t>(workers, 1, 4)) {
    for (std::int64_t w = 0; w < workers_; ++w) {
        encodeScratch_.emplace_back(allocateScratch(Lz4Stream::encodeScratchSize()));
        decodeScratch_.emplace_back(allocateScratch(Lz4Stream::decodeScratchSize()));
    }
}

// Must run before a parallel loop, since the workers index transforms_ and must not grow it. If a
// creation throws, a later call makes just the buffers still lacking.
void BlockCompressionWorkspace::prepareTransforms() {
    while (static_cast<std::int64_t>(transforms_.size()) < workers_)
        transforms_.push_back(TileStorage::create(static_cast<std::int64_t>(chunkBytes)));
}

// Returns the packed size, where callers take 0 as "did not fit in limit". Calls that run at the
// same time need different worker numbers, because the number selects the scratch buffer.
std::size_t BlockCompressionWorkspace::compress(const std::uint8_t* input, std::size_t length,
                                                std::uint8_t* output, std::size_t limit, std::size_t worker) {
    return Lz4Stream::encode(output, limit, input, length, encodeScratch_[worker].get());
}

BlockPayload BlockCompressionWorkspace::encode(const std::uint8_t* source, std::int64_t count,
                                               bool skipIncompressible) {
    // The upper bound also limits the chunk count: 66,355,200 bytes make 64 chunks of 1 MiB, the
    // last one partly filled.
    if (count < 1 || count > maximumRaw) throw link::VarnoError("Invalid block compression size.");
    // Replaced only when too small. With at least count bytes here, every chunk can be written at
    // the same offset it has in the source.
    if (!encoded_ || encoded_->capacity() < count) encoded_ = TileStorage::create(count);
    if (!encoded_) throw link::VarnoError("Missing compression workspace.");
    const auto size = static_cast<std::size_t>(count);
    std::uint8_t* encoded = encoded_->pointer();

    BlockPayload raw;
    raw.regions.emplace_back(source, size);

    if (size >= probeThreshold && skipIncompressible) {
        const std::size_t span = size - sampleBytes;
        // Spreads the four samples from the first byte to the last: for 65,536 bytes they start at
        // 0, 20,480, 40,960 and 61,440.
        const std::size_t offsets[4] = {0, span / 3, 2 * span / 3, span};
        std::size_t sum = 0;
        for (std::size_t offset : offsets) {
            const std::size_t r = compress(source + offset, sampleBytes, encoded, sampleBytes, 0);
            // A sample that does not shrink into its own size counts as 4096, so four such samples
            // give 16,384 and the input is returned raw.
            sum += r > 0 ? r : sampleBytes;
        }
        // 95 % of the 16 KiB sampled.
        if (sum * 100 >= 1'556'480) return raw;
    }

    // Rounds up, so 1 MiB is one chunk and a single byte more makes two.
    const std::size_t chunks = (size + chunkBytes - 1) / chunkBytes;
    if (chunks == 1) {
        const std::size_t r = compress(source, size, encoded, size, 0);
        if (r == 0 || r >= size) return raw;
        BlockPayload stream;
        stream.flags = payloadStream;
        stream.regions.emplace_back(encoded, r);
        return stream;
    }

    prepareTransforms();
    // Workers step through the chunks by this stride: with 4 workers and 10 chunks, worker 1 takes
    // chunks 1, 5 and 9. No chunk is visited twice.
    const std::size_t parallel = std::min<std::size_t>(static_cast<std::size_t>(workers_), chunks);
    platform::dispatch::concurrentPerform(parallel, [&](std::size_t worker) {
        for (std::size_t chunk = worker; chunk < chunks; chunk += parallel)
            encodeChunk(source, size, chunk, worker);
    });

    BlockPayload table;
    table.flags = payloadChunked;
    // The table is a chunk count followed by one entry per chunk with raw size, stored size and
    // format flags, in big-endian order.
    table.prefix.resize(4 + native::blockChunkEntryBytes * chunks);
    std::uint8_t* entry = table.prefix.data();
    link::writeBigEndian32(entry, static_cast<std::uint32_t>(chunks));
    std::size_t total = table.prefix.size();
    for (std::size_t i = 0; i < chunks; ++i) {
        const std::size_t rawSize = std::min(size - i * chunkBytes, chunkBytes);
        const bool packed = sizes_[i] > 0;
        const std::size_t stored = packed ? static_cast<std::size_t>(sizes_[i]) : rawSize;
        std::uint8_t* fields = entry + 4 + native::blockChunkEntryBytes * i;
        link::writeBigEndian32(fields, static_cast<std::uint32_t>(rawSize));
        link::writeBigEndian32(fields + 4, static_cast<std::uint32_t>(stored));
        link::writeBigEndian32(fields + 8, packed ? formats_[i] : 0);
        // A chunk that did not shrink is taken straight from the source, without a copy through
        // encoded_.
        table.regions.emplace_back(packed ? encoded + i * chunkBytes : source + i * chunkBytes, stored);
        total += stored;
    }
    // The total includes the table, so small savings that the entries use up still end as raw.
    if (total < size) return table;
    return raw;
}

// Picks a layout for one chunk from a 16 KiB probe, then packs the whole chunk. The outcome goes
// to sizes_ and formats_, which encode reads once the loop has ended.
void BlockCompressionWorkspace::encodeChunk(const std::uint8_t* source, std::size_t count, std::size_t chunk,
                                            std::size_t worker) {
    const std::size_t length = std::min(count - chunk * chunkBytes, chunkBytes);
    const std::uint8_t* input = source + chunk * chunkBytes;
    std::uint8_t* output = encoded_->pointer() + chunk * chunkBytes;
    std::uint8_t* planes = transforms_[worker]->pointer();
    std::uint32_t format = native::chunkFlagLZ4;

    // A short last chunk skips the probe, which reads a fixed 16 KiB and would run past a smaller
    // input.
    if (length >= probeThreshold) {
        // Probe results land in the chunk's own output area and are overwritten by the final
        // compression.
        const std::size_t probe = compress(input, chunkProbeBytes, output, chunkProbeBytes, worker);
        if (probe == 0 || probe >= plainIsGood) {
            const std::size_t base = probe > 0 ? probe : chunkProbeBytes;
            // Byte planes must beat plain LZ4 on the probe by more than an eighth to be worth it.
            auto trial = [&](int useXor) -> std::size_t {
                if (!native::qk_shuffle_block_bytes(input, chunkProbeBytes, planes, chunkProbeBytes, useXor))
                    return 0;
                std::size_t sum = 0;
                // Shuffling 16 KiB yields four planes of 4096 bytes, packed one by one so their
                // sizes can be added up.
                for (std::size_t p = 0; p < 4; ++p) {
                    const std::size_t r =
                        compress(planes + p * sampleBytes, sampleBytes, output, sampleBytes, worker);
                    sum += r > 0 ? r : sampleBytes;
                }
                return sum;
            };
            std::size_t best = base;
            const std::size_t plain = trial(0);
            // With a base of 8000 the planes must come in below 7000.
            if (plain > 0 && plain + base / 8 < base) {
                format = native::chunkFlagLZ4 | native::chunkFlagPlanes;
                best = plain;
            }
            const std::size_t xored = trial(1);
            // XOR has to beat the best so far by the same margin: after planes at 6400 it needs
            // less than 5600.
            if (xored > 0 && xored + best / 8 < best)
                format = native::chunkFlagLZ4 | native::chunkFlagPlanes | native::chunkFlagXor;
        }
        if ((format & native::chunkFlagPlanes) != 0) {
            const int useXor = (format & native::chunkFlagXor) != 0 ? 1 : 0;
            // Shuffles the full chunk now, as the trials left only probe data in planes. If that
            // fails, input still points at the source and plain LZ4 is used.
            if (native::qk_shuffle_block_bytes(input, length, planes, chunkBytes, useXor))
                input = planes;
            else
                format = native::chunkFlagLZ4;
        }
    }

    const std::size_t r = compress(input, length, output, length, worker);
    if (r > 0 && r < length) {
        sizes_[chunk] = static_cast<std::int64_t>(r);
        formats_[chunk] = format;
    } else {
        // Size 0 marks the chunk as stored raw for the table.
        sizes_[chunk] = 0;
        formats_[chunk] = 0;
    }
}

void BlockCompressionWorkspace::decode(const std::uint8_t* source, std::int64_t count, std::int64_t rawCount,
                                       std::uint16_t flags, std::uint8_t* destination) {
    // Flags up to 5 pass: 4 and 5 mean chunked, 2 and 3 one stream, 0 and 1 raw. Packed data
    // larger than its raw size is refused, as encode does not produce it.
    if (count < 1 || rawCount < count || rawCount < 1 || rawCount > maximumRaw || flags >= 6)
        throw link::VarnoError("Invalid block decompression size.");
    const auto size = static_cast<std::size_t>(count);
    const auto rawSize = static_cast<std::size_t>(rawCount);

    if (flags >= payloadChunked) {
        // Fills chunks_ with the offsets, sizes and flags that the workers use; 0 means the table
        // was refused.
        const int chunks =
            native::qk_read_block_chunks(source, size, rawSize, chunks_.data(), chunks_.size());
        if (chunks == 0) throw link::VarnoError("Invalid parallel compression chunk table.");
        prepareTransforms();
        const auto total = static_cast<std::size_t>(chunks);
        const std::size_t parallel = std::min<std::size_t>(static_cast<std::size_t>(workers_), total);
        platform::dispatch::concurrentPerform(parallel, [&](std::size_t worker) {
            for (std::size_t chunk = worker; chunk < total; chunk += parallel)
                decodeChunk(source, destination, chunk, worker);
        });
        // Workers only record how much they expanded, and the failure is thrown here after all of
        // them have finished.
        for (std::size_t i = 0; i < total; ++i) {
            if (sizes_[i] != static_cast<std::int64_t>(chunks_[i].raw_size))
                throw link::VarnoError("Parallel block decompression failed.");
        }
        return;
    }

    if (flags >= payloadStream) {
        if (streamDecoder_.decode(destination, rawSize, source, size) != rawSize)
            throw link::VarnoError("GPU block decompression failed.");
        return;
    }

    // The copy reads rawSize bytes from the source, so the two lengths must agree.
    if (count != rawCount) throw link::VarnoError("Invalid raw block length.");
    std::memcpy(destination, source, rawSize);
}

// Sets sizes_[chunk] on every path, so no value from an earlier call can pass the check in decode.
void BlockCompressionWorkspace::decodeChunk(const std::uint8_t* source, std::uint8_t* destination,
                                            std::size_t chunk, std::size_t worker) {
    const native::QKBlockChunk& entry = chunks_[chunk];
    const std::uint8_t* stored = source + entry.stored_offset;
    std::uint8_t* output = destination + entry.raw_offset;
    if (entry.flags == 0) {
        std::memcpy(output, stored, entry.raw_size);
        sizes_[chunk] = entry.raw_size;
        return;
    }
    const bool planes = (entry.flags & native::chunkFlagPlanes) != 0;
    // Byte planes expand into the worker's buffer first, because putting the bytes back in order
    // needs a separate output; plain chunks expand directly in place.
    std::uint8_t* target = planes ? transforms_[worker]->pointer() : output;
    const std::size_t expanded =
        Lz4Stream::decode(target, entry.raw_size, stored, entry.stored_size, decodeScratch_[worker].get());
    sizes_[chunk] = static_cast<std::int64_t>(expanded);
    if (planes && expanded == entry.raw_size) {
        const int useXor = (entry.flags & native::chunkFlagXor) != 0 ? 1 : 0;
        // A failed unshuffle resets the size so that the comparison in decode fails.
        if (!native::qk_unshuffle_block_bytes(target, entry.raw_size, output, entry.raw_size, useXor))
            sizes_[chunk] = 0;
    }
}

}  // namespace morvane::codec

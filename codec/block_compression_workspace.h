#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "codec/block_payload.h"
#include "codec/native/block_chunks.h"
#include "codec/tile_storage.h"
#include "platform/compression/parallel_lz4_decoder.h"

namespace morvane::codec {

// Compresses and expands palette-block and texture payloads. Data up to 1 MiB is one LZ4 stream;
// larger data becomes a chunk table with 1 MiB chunks that parallel workers compress or expand,
// each chunk optionally rearranged into byte planes first. Every call waits for its workers, so to
// callers it is synchronous. A workspace has no lock: each encoder and decoder owns its own.
class BlockCompressionWorkspace {
  public:
    // One fewer worker than the active processors, at least 1 and at most 4.
    BlockCompressionWorkspace();
    // A given worker count, held to 1...4 (for measuring and testing the parallel paths).
    explicit BlockCompressionWorkspace(std::int64_t workers);

    BlockCompressionWorkspace(const BlockCompressionWorkspace&) = delete;
    BlockCompressionWorkspace& operator=(const BlockCompressionWorkspace&) = delete;

    static std::int64_t defaultWorkers();
    std::int64_t workers() const noexcept { return workers_; }

    // Makes one 1 MiB byte-plane buffer per worker, once. Throws "Could not allocate tile memory.".
    void prepareTransforms();

    // Compresses `count` bytes (1 to 66,355,200) at `source`. With `skipIncompressible`, inputs of at
    // least 64 KiB whose samples do not compress come back raw without a full attempt. Never fails
    // because data do not compress (it falls back to flags 0). Throws "Invalid block compression
    // size.", "Missing compression workspace." or the texts of TileStorage.
    BlockPayload encode(const std::uint8_t* source, std::int64_t count, bool skipIncompressible);

    // Expands a payload of `count` bytes with payload flags `flags` into exactly `rawCount` bytes at
    // `destination`. Flags are read as thresholds (4 and above chunked, 2 and above one stream), so
    // bit 0 does not change the form. Throws "Invalid block decompression size.", "Invalid parallel
    // compression chunk table.", "Parallel block decompression failed.", "GPU block decompression
    // failed." or "Invalid raw block length."; a failed call may leave `destination` partly written.
    void decode(const std::uint8_t* source, std::int64_t count, std::int64_t rawCount, std::uint16_t flags,
                std::uint8_t* destination);

  private:
    using Scratch = std::unique_ptr<std::uint8_t[]>;

    void encodeChunk(const std::uint8_t* source, std::size_t count, std::size_t chunk, std::size_t worker);
    void decodeChunk(const std::uint8_t* source, std::uint8_t* destination, std::size_t chunk,
                     std::size_t worker);
    std::size_t compress(const std::uint8_t* input, std::size_t length, std::uint8_t* output,
                         std::size_t limit, std::size_t worker);

    std::int64_t workers_;
    std::shared_ptr<TileStorage> encoded_;
    std::array<std::int64_t, native::maximumBlockChunks> sizes_{};
    std::array<std::uint32_t, native::maximumBlockChunks> formats_{};
    std::array<native::QKBlockChunk, native::maximumBlockChunks> chunks_{};
    std::vector<Scratch> encodeScratch_;
    std::vector<Scratch> decodeScratch_;
    std::vector<std::shared_ptr<TileStorage>> transforms_;
    // A large single stream, which other encoders may send, expands on the parallel loop.
    platform::compression::ParallelLz4Decoder streamDecoder_;
};

}  // namespace morvane::codec

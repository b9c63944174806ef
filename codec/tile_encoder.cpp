#include "codec/tile_encoder.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "codec/native/collect_tiles.h"
#include "codec/native/tile_geometry.h"
#include "codec/native/tile_header.h"
#include "link/big_endian.h"
#include "link/varno_error.h"
#include "platform/compression/lz4_stream.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/parallel_loop.h"

namespace morvane::codec {

using platform::image::PixelBuffer;

std::optional<EncodedTiles> TileEncoder::encode(PixelBuffer& buffer, std::uint64_t id) {
    if (buffer.format() != PixelBuffer::Format::bgra32 || !buffer.lock(PixelBuffer::Access::read)) {
        throw link::VarnoError("Could not read the BGRA capture.");
    }
    struct Unlock {
        PixelBuffer& buffer;
        ~Unlock() { buffer.unlock(PixelBuffer::Access::read); }
    } unlock{buffer};
    const std::uint8_t* base = buffer.baseAddress();
    if (base == nullptr) throw link::VarnoError("Empty capture.");
    return encode(base, static_cast<std::size_t>(buffer.bytesPerRow()), buffer.width(), buffer.height(), id);
}

void TileEncoder::reusePacket(std::vector<std::uint8_t>&& packet) {
    spare_ = std::move(packet);
}

std::vector<std::uint8_t> TileEncoder::packetBuffer(std::size_t size) {
    std::vector<std::uint8_t> packet = std::move(spare_);
    spare_ = {};
    if (packet.capacity() < size) {
        // Some room to spare, so the next packets of about this size fit it too.
        packet = {};
        packet.reserve(size + size / 8);
    }
    // Only bytes beyond the buffer's last size are zeroed; every byte is written next.
    packet.resize(size);
    return packet;
}

std::optional<EncodedTiles> TileEncoder::encode(const std::uint8_t* source, std::size_t stride,
                                                std::int64_t width, std::int64_t height, std::uint64_t id) {
    const std::uint64_t t0 = platform::dispatch::uptimeNanoseconds();
    if (!native::validPictureSize(width, height) || stride < static_cast<std::size_t>(width) * 4 ||
        source == nullptr) {
        throw link::VarnoError("Invalid tile capture dimensions.");
    }
    const std::int64_t tiles = native::tileCount(width, height);
    bool full = false;
    if (width != width_ || height != height_ || !baseline_) {
        // Forget the old size first: should an allocation fail, the next call starts over with a
        // full update instead of comparing against a baseline of another size.
        width_ = 0;
        height_ = 0;
        baseline_.reset();
        compressed_.reset();
        baseline_ = TileStorage::create(width * 4 * height);
        compressed_ = TileStorage::create(static_cast<std::int64_t>(
            platform::compression::ParallelLz4Encoder::scratchBytes(tiles * native::rawTileBytes)));
        full = true;
    }
    if (!compressed_) throw link::VarnoError("Missing tile buffers.");

    const native::TileScan scan{source, stride, baseline_->pointer(), width, height};
    if (!native::validTileScan(scan, static_cast<std::size_t>(baseline_->capacity()), indices_.size(),
                               static_cast<std::size_t>(compressed_->capacity()))) {
        throw link::VarnoError("Could not collect changed tiles.");
    }
    // Compare one row of tiles per iteration side by side and list the changed tiles in tile order.
    if (full) {
        std::fill_n(firstChanged_.begin(), tiles, 0);
    } else {
        platform::dispatch::concurrentPerform(
            static_cast<std::size_t>(native::tileRows(height)), [&](std::size_t row) {
                native::firstChangedRows(scan, static_cast<std::int64_t>(row), firstChanged_.data());
            });
    }
    std::int64_t n = 0;
    for (std::int64_t t = 0; t < tiles; ++t) {
        if (firstChanged_[t] >= 0) indices_[n++] = static_cast<std::uint16_t>(t);
    }
    width_ = width;
    height_ = height;
    if (n == 0) return std::nullopt;

    // Each run of tiles is copied into its slots and into the baseline and compressed at once, while
    // it is still in the worker's cache: every tile has its own slot and its own part of the
    // baseline, so the runs go side by side.
    const std::uint64_t t1 = platform::dispatch::uptimeNanoseconds();
    const auto rawBytes = static_cast<std::size_t>(n * native::rawTileBytes);
    std::atomic<std::int64_t> collected{0};
    const auto collectRun = [&](std::size_t offset, std::size_t length, std::uint8_t* buffer) {
        const auto first = static_cast<std::int64_t>(offset / native::rawTileBytes);
        const auto count = static_cast<std::int64_t>(length / native::rawTileBytes);
        for (std::int64_t k = first; k < first + count; ++k) {
            const std::uint16_t t = indices_[k];
            native::collectTile(scan, t, firstChanged_[t], buffer + (k - first) * native::rawTileBytes);
        }
        collected += count;
        return static_cast<const std::uint8_t*>(buffer);
    };
    // The compressed stream is used only when it is smaller than the tiles as they are.
    const std::size_t packed = lz4_.compress(rawBytes, collectRun, compressed_->pointer(),
                                             static_cast<std::size_t>(compressed_->capacity()), rawBytes);
    const bool useCompressed = packed > 0;
    const std::size_t payloadBytes = useCompressed ? packed : rawBytes;

    const native::QKTileHeader header{
        static_cast<std::uint32_t>(width),
        static_cast<std::uint32_t>(height),
        static_cast<std::uint32_t>(n),
        static_cast<std::uint32_t>(payloadBytes),
        id,
        static_cast<std::uint16_t>((full ? native::tileKindFull : 0) |
                                   (useCompressed ? native::tileKindCompressed : 0)),
    };
    const std::size_t tableEnd = native::tileHeaderBytes + 2 * static_cast<std::size_t>(n);
    std::vector<std::uint8_t> packet = packetBuffer(tableEnd + payloadBytes);
    if (!native::qk_write_tile_header(packet.data(), packet.size(), &header)) {
        throw link::VarnoError("Could not encode tile header.");
    }
    for (std::int64_t k = 0; k < n; ++k) {
        link::writeBigEndian16(packet.data() + native::tileHeaderBytes + 2 * k, indices_[k]);
    }
    std::uint8_t* payload = packet.data() + tableEnd;
    if (useCompressed) {
        lz4_.write(payload);
    } else {
        // The tiles go as they are, copied once more from the picture; the baseline already holds
        // them unless the compression never asked for them.
        const bool kept = collected.load() == n;
        platform::dispatch::concurrentPerform(static_cast<std::size_t>(n), [&](std::size_t k) {
            const std::uint16_t t = indices_[k];
            std::uint8_t* slot = payload + k * native::rawTileBytes;
            if (kept) {
                native::copyTile(scan, t, slot);
            } else {
                native::collectTile(scan, t, firstChanged_[t], slot);
            }
        });
    }

    const std::uint64_t t2 = platform::dispatch::uptimeNanoseconds();
    return EncodedTiles(std::move(packet), n, tiles, millisecondsBetween(t0, t1),
                        millisecondsBetween(t1, t2));
}

}  // namespace morvane::codec

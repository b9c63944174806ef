#include "codec/tile_encoder.h"

#include <algorithm>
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

namespace {

using platform::compression::ParallelLz4Encoder;
using platform::image::PixelBuffer;

// Tiles copied per iteration of the gathering loop: enough to outweigh taking the iteration, few
// enough to spread a small update over the workers.
constexpr std::int64_t tilesPerGather = 4;
// Bytes per iteration of a plain copy side by side.
constexpr std::size_t copyPiece = 1 << 20;

}  // namespace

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

std::optional<EncodedTiles> TileEncoder::encode(const std::uint8_t* source, std::size_t stride,
                                                std::int64_t width, std::int64_t height, std::uint64_t id) {
    auto tiles = gather(source, stride, width, height, id);
    if (!tiles) return std::nullopt;
    // The store goes back to gathering whether or not the packet could be written.
    struct GiveBack {
        TileEncoder& encoder;
        GatheredTiles& tiles;
        ~GiveBack() { encoder.reuseStore(std::move(tiles)); }
    } giveBack{*this, *tiles};
    return pack(*tiles);
}

void TileEncoder::reuseStore(GatheredTiles&& packed) {
    if (packed.slots_ && (!store_ || packed.slots_->capacity() > store_->capacity())) {
        store_ = std::move(packed.slots_);
    }
    packed.slots_.reset();
    if (packed.indices_.capacity() > indices_.capacity()) indices_ = std::move(packed.indices_);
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

std::optional<GatheredTiles> TileEncoder::gather(const std::uint8_t* source, std::size_t stride,
                                                 std::int64_t width, std::int64_t height, std::uint64_t id) {
    const std::uint64_t t0 = platform::dispatch::uptimeNanoseconds();
    if (!native::validPictureSize(width, height) || stride < static_cast<std::size_t>(width) * 4 ||
        source == nullptr) {
        throw link::VarnoError("Invalid tile capture dimensions.");
    }
    const std::int64_t tiles = native::tileCount(width, height);
    const std::int64_t storeBytes = tiles * native::rawTileBytes;
    bool full = false;
    if (width != width_ || height != height_ || !baseline_) {
        // Forget the old size first: should an allocation fail, the next call starts over with a
        // full update instead of comparing against a baseline of another size.
        width_ = 0;
        height_ = 0;
        baseline_.reset();
        baseline_ = TileStorage::create(width * 4 * height);
        full = true;
    }
    if (!store_ || store_->capacity() < storeBytes) {
        store_.reset();
        store_ = TileStorage::create(storeBytes);
    }
    if (!store_) throw link::VarnoError("Missing tile buffers.");

    const native::TileScan scan{source, stride, baseline_->pointer(), width, height};
    if (!native::validTileScan(scan, static_cast<std::size_t>(baseline_->capacity()),
                               static_cast<std::size_t>(link::ProtocolLimits::maximumTiles),
                               static_cast<std::size_t>(store_->capacity()))) {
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
    std::vector<std::uint16_t> indices = std::move(indices_);
    indices_ = {};
    indices.clear();
    for (std::int64_t t = 0; t < tiles; ++t) {
        if (firstChanged_[t] >= 0) indices.push_back(static_cast<std::uint16_t>(t));
    }
    width_ = width;
    height_ = height;
    const auto n = static_cast<std::int64_t>(indices.size());
    if (n == 0) {
        indices_ = std::move(indices);
        return std::nullopt;
    }

    // Every changed tile is copied into its slot of the store and into the baseline; each has its
    // own slot and its own part of the baseline, so the tiles go side by side.
    const std::uint64_t t1 = platform::dispatch::uptimeNanoseconds();
    std::uint8_t* slots = store_->pointer();
    platform::dispatch::concurrentPerform(
        static_cast<std::size_t>((n + tilesPerGather - 1) / tilesPerGather), [&](std::size_t group) {
            const auto first = static_cast<std::int64_t>(group) * tilesPerGather;
            for (std::int64_t k = first; k < std::min(n, first + tilesPerGather); ++k) {
                const std::uint16_t t = indices[k];
                native::collectTile(scan, t, firstChanged_[t], slots + k * native::rawTileBytes);
            }
        });

    GatheredTiles gathered;
    gathered.slots_ = std::move(store_);
    gathered.indices_ = std::move(indices);
    gathered.width_ = width;
    gathered.height_ = height;
    gathered.count_ = n;
    gathered.total_ = tiles;
    gathered.id_ = id;
    gathered.full_ = full;
    gathered.startedAt_ = t0;
    gathered.scannedAt_ = t1;
    gathered.gatheredAt_ = platform::dispatch::uptimeNanoseconds();
    return gathered;
}

EncodedTiles TileEncoder::pack(const GatheredTiles& tiles) {
    const std::uint64_t start = platform::dispatch::uptimeNanoseconds();
    const std::int64_t n = tiles.count_;
    if (!tiles.slots_ || n <= 0 || tiles.slots_->capacity() < n * native::rawTileBytes) {
        throw link::VarnoError("Missing tile buffers.");
    }
    const auto rawBytes = static_cast<std::size_t>(n * native::rawTileBytes);
    const auto scratchBytes = static_cast<std::int64_t>(
        ParallelLz4Encoder::scratchBytes(static_cast<std::size_t>(tiles.total_ * native::rawTileBytes)));
    if (!compressed_ || compressed_->capacity() < scratchBytes) {
        compressed_.reset();
        compressed_ = TileStorage::create(scratchBytes);
    }
    // The compressed stream is used only when it is smaller than the tiles as they are.
    const std::uint8_t* slots = tiles.slots_->pointer();
    const std::size_t packed = lz4_.compress(slots, rawBytes, compressed_->pointer(),
                                             static_cast<std::size_t>(compressed_->capacity()), rawBytes);
    const bool useCompressed = packed > 0;
    const std::size_t payloadBytes = useCompressed ? packed : rawBytes;

    const native::QKTileHeader header{
        static_cast<std::uint32_t>(tiles.width_),
        static_cast<std::uint32_t>(tiles.height_),
        static_cast<std::uint32_t>(n),
        static_cast<std::uint32_t>(payloadBytes),
        tiles.id_,
        static_cast<std::uint16_t>((tiles.full_ ? native::tileKindFull : 0) |
                                   (useCompressed ? native::tileKindCompressed : 0)),
    };
    const std::size_t tableEnd = native::tileHeaderBytes + 2 * static_cast<std::size_t>(n);
    std::vector<std::uint8_t> packet = packetBuffer(tableEnd + payloadBytes);
    if (!native::qk_write_tile_header(packet.data(), packet.size(), &header)) {
        // The memory serves the next packet.
        spare_ = std::move(packet);
        throw link::VarnoError("Could not encode tile header.");
    }
    for (std::int64_t k = 0; k < n; ++k) {
        link::writeBigEndian16(packet.data() + native::tileHeaderBytes + 2 * k, tiles.indices_[k]);
    }
    std::uint8_t* payload = packet.data() + tableEnd;
    if (useCompressed) {
        lz4_.write(payload);
    } else {
        platform::dispatch::concurrentPerform((rawBytes + copyPiece - 1) / copyPiece, [&](std::size_t piece) {
            const std::size_t at = piece * copyPiece;
            std::memcpy(payload + at, slots + at, std::min(copyPiece, rawBytes - at));
        });
    }

    const std::uint64_t end = platform::dispatch::uptimeNanoseconds();
    return EncodedTiles(
        std::move(packet), n, tiles.total_, millisecondsBetween(tiles.startedAt_, tiles.scannedAt_),
        millisecondsBetween(tiles.scannedAt_, tiles.gatheredAt_) + millisecondsBetween(start, end));
}

}  // namespace morvane::codec

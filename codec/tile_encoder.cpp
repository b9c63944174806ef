#include "codec/tile_encoder.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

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

// Tiles per iteration of a plain copy side by side (a megabyte).
constexpr std::int64_t tilesPerCopy = 32;

// Workers of the comparison. It reads the whole picture and the whole baseline (118 MB at
// 5120 x 2880) and waits on memory, not on the processor: half of the processors read it about as
// fast as all of them, for much less processor time, and the others stay free for packing
// the update before, which runs meanwhile, and for the rest of the machine.
std::size_t scanWorkers() {
    return std::max(1u, (platform::dispatch::activeProcessorCount() + 1) / 2);
}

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
    return gatherPicture(source, stride, width, height, id, false, nullptr);
}

std::optional<GatheredTiles> TileEncoder::gatherLent(const std::uint8_t* source, std::size_t stride,
                                                     std::int64_t width, std::int64_t height,
                                                     std::uint64_t id, const std::uint8_t* next) {
    return gatherPicture(source, stride, width, height, id, true, next);
}

// One call's comparison: the pictures compared, the buffers written and which of the passes runs.
struct TileEncoder::GatherPlan {
    native::TileScan scan;
    // The announced next picture against this one.
    native::TileScan ahead;
    std::int64_t tiles = 0;
    bool lent = false;
    bool full = false;
    // The next picture was announced by the call before, so its changed tiles are known already.
    bool foreseen = false;
    // The announced next picture is compared with this one in the same pass.
    bool lookAhead = false;
    // A copied picture's slots and baseline; none for a lent one.
    std::uint8_t* slots = nullptr;
    std::uint8_t* baseline = nullptr;
    // While pictures are lent, the copied baseline is compared once more and then let go.
    std::shared_ptr<TileStorage> kept;
};

std::optional<GatheredTiles> TileEncoder::gatherPicture(const std::uint8_t* source, std::size_t stride,
                                                        std::int64_t width, std::int64_t height,
                                                        std::uint64_t id, bool lent,
                                                        const std::uint8_t* next) {
    const std::uint64_t t0 = platform::dispatch::uptimeNanoseconds();
    const GatherPlan plan = planGather(source, stride, width, height, lent, next);
    if (plan.foreseen)
        std::copy(aheadChanged_.begin(), aheadChanged_.begin() + plan.tiles, firstChanged_.begin());
    else
        scanRows(plan);
    const std::uint64_t t1 = platform::dispatch::uptimeNanoseconds();
    std::vector<std::uint16_t> indices = std::move(indices_);
    indices_ = {};
    indices.clear();
    for (std::int64_t t = 0; t < plan.tiles; ++t) {
        if (firstChanged_[t] >= 0) indices.push_back(static_cast<std::uint16_t>(t));
    }
    width_ = width;
    height_ = height;
    if (lent) {
        lentPicture_ = source;
        lentStride_ = stride;
    }
    if (plan.lookAhead) {
        aheadPicture_ = next;
        aheadStride_ = stride;
    }
    if (indices.empty()) {
        indices_ = std::move(indices);
        return std::nullopt;
    }

    GatheredTiles gathered;
    if (lent) {
        gathered.picture_ = source;
        gathered.stride_ = stride;
    } else {
        gathered.slots_ = std::move(store_);
    }
    gathered.indices_ = std::move(indices);
    gathered.width_ = width;
    gathered.height_ = height;
    gathered.total_ = plan.tiles;
    gathered.id_ = id;
    gathered.full_ = plan.full;
    gathered.startedAt_ = t0;
    gathered.scannedAt_ = t1;
    gathered.gatheredAt_ = platform::dispatch::uptimeNanoseconds();
    return gathered;
}

TileEncoder::GatherPlan TileEncoder::planGather(const std::uint8_t* source, std::size_t stride,
                                                std::int64_t width, std::int64_t height, bool lent,
                                                const std::uint8_t* next) {
    // The picture lent last is compared in this call only, whatever its outcome: its owner may
    // change it once this returns.
    const std::uint8_t* lentBefore = std::exchange(lentPicture_, nullptr);
    const std::size_t lentStrideBefore = lentStride_;
    const std::uint8_t* foreseenPicture = std::exchange(aheadPicture_, nullptr);
    const bool sameSize = width == width_ && height == height_;
    // Until a lent picture has been compared, the next call has nothing to compare with should this
    // one fail: it starts over with a full update.
    if (lent || lentBefore) width_ = height_ = 0;
    if (!native::validPictureSize(width, height) || stride < static_cast<std::size_t>(width) * 4 ||
        source == nullptr) {
        throw link::VarnoError("Invalid tile capture dimensions.");
    }
    GatherPlan plan;
    plan.tiles = native::tileCount(width, height);
    plan.lent = lent;
    // Compared with the picture lent before or with the baseline; a copied picture after a lent one
    // has no baseline to bring up to date and goes whole.
    plan.full = !sameSize || (lentBefore ? !lent : !baseline_);
    const std::int64_t storeBytes = plan.tiles * native::rawTileBytes;
    plan.kept = claimBuffers(plan.full, lent, width * 4 * height, storeBytes);
    const auto rowBytes = static_cast<std::size_t>(width) * 4;
    const TileStorage* copied = lent ? plan.kept.get() : baseline_.get();
    plan.scan = native::TileScan{
        source,
        stride,
        plan.full ? source : (lentBefore ? lentBefore : copied->pointer()),
        plan.full ? stride : (lentBefore ? lentStrideBefore : rowBytes),
        width,
        height,
    };
    // The picture announced as the next one by the call before, which compared it with that call's
    // picture: its changed tiles are known already. Otherwise the next picture, when announced, is
    // compared with this one in the same pass.
    plan.foreseen =
        lent && !plan.full && lentBefore != nullptr && foreseenPicture == source && aheadStride_ == stride;
    plan.lookAhead = lent && next != nullptr && !plan.foreseen;
    plan.ahead = native::TileScan{plan.lookAhead ? next : source, stride, source, stride, width, height};
    const std::size_t compared = plan.scan.baselineStride * static_cast<std::size_t>(height - 1) + rowBytes;
    if (!native::validTileScan(plan.scan, compared,
                               static_cast<std::size_t>(link::ProtocolLimits::maximumTiles),
                               static_cast<std::size_t>(lent ? storeBytes : store_->capacity()))) {
        throw link::VarnoError("Could not collect changed tiles.");
    }
    plan.slots = lent ? nullptr : store_->pointer();
    plan.baseline = lent ? nullptr : baseline_->pointer();
    return plan;
}

std::shared_ptr<TileStorage> TileEncoder::claimBuffers(bool full, bool lent, std::int64_t pictureBytes,
                                                       std::int64_t storeBytes) {
    if (full) {
        // Forget the old size first: should an allocation fail, the next call starts over with a
        // full update instead of comparing against a picture of another size.
        width_ = height_ = 0;
        baseline_.reset();
    }
    // While pictures are lent, the picture before is the baseline: a copied one is compared once
    // more and then let go. Nor is a store needed.
    if (lent) {
        store_.reset();
        return std::exchange(baseline_, nullptr);
    }
    if (!baseline_) {
        baseline_ = TileStorage::create(pictureBytes);
        baseline_->adviseLargePages();
    }
    if (!store_ || store_->capacity() < storeBytes) {
        store_.reset();
        store_ = TileStorage::create(storeBytes);
    }
    if (!store_) throw link::VarnoError("Missing tile buffers.");
    return nullptr;
}

// Rows of tiles side by side, each worker taking the next row until none is left: a row's tiles are
// compared with the picture before. A copied picture's changed tiles are copied into their slots of
// the store (tile t in slot t) and into the baseline while its rows are still in cache; a lent one
// is read again by packing instead. Each tile has its own slot and its own part of the baseline.
void TileEncoder::scanRows(const GatherPlan& plan) {
    const std::int64_t columns = native::tileColumns(plan.scan.width);
    const auto rows = static_cast<std::size_t>(native::tileRows(plan.scan.height));
    std::atomic<std::size_t> nextRow{0};
    platform::dispatch::concurrentPerform(std::min(rows, scanWorkers()), [&](std::size_t) {
        for (std::size_t row = nextRow.fetch_add(1, std::memory_order_relaxed); row < rows;
             row = nextRow.fetch_add(1, std::memory_order_relaxed)) {
            const std::int64_t first = static_cast<std::int64_t>(row) * columns;
            const std::int64_t end = std::min(plan.tiles, first + columns);
            const auto tileRow = static_cast<std::int64_t>(row);
            if (plan.full) {
                std::fill(firstChanged_.begin() + first, firstChanged_.begin() + end, 0);
                if (plan.lookAhead) native::firstChangedRows(plan.ahead, tileRow, aheadChanged_.data());
            } else if (plan.lookAhead) {
                native::firstChangedRowsOfTwo(plan.scan, firstChanged_.data(), plan.ahead,
                                              aheadChanged_.data(), tileRow);
            } else {
                native::firstChangedRows(plan.scan, tileRow, firstChanged_.data());
            }
            if (plan.lent) continue;
            for (std::int64_t t = first; t < end; ++t) {
                if (firstChanged_[t] >= 0)
                    native::collectTile(plan.scan, t, firstChanged_[t], plan.slots + t * native::rawTileBytes,
                                        plan.baseline);
            }
        }
    });
}

EncodedTiles TileEncoder::pack(const GatheredTiles& tiles) {
    const std::uint64_t start = platform::dispatch::uptimeNanoseconds();
    const std::int64_t n = tiles.count();
    if (n <= 0 || (!tiles.picture_ &&
                   (!tiles.slots_ || tiles.slots_->capacity() < tiles.total_ * native::rawTileBytes))) {
        throw link::VarnoError("Missing tile buffers.");
    }
    const auto rawBytes = static_cast<std::size_t>(n * native::rawTileBytes);
    const std::size_t packed = compress(tiles);
    const bool useCompressed = packed > 0;
    const std::size_t payloadBytes = useCompressed ? packed : rawBytes;
    std::vector<std::uint8_t> packet = packetWithTable(tiles, payloadBytes, useCompressed);
    std::uint8_t* payload = packet.data() + packet.size() - payloadBytes;
    if (useCompressed) {
        lz4_.write(payload);
    } else {
        platform::dispatch::concurrentPerform(
            static_cast<std::size_t>((n + tilesPerCopy - 1) / tilesPerCopy), [&](std::size_t piece) {
                const auto first = static_cast<std::int64_t>(piece) * tilesPerCopy;
                for (std::int64_t k = first; k < std::min(n, first + tilesPerCopy); ++k)
                    putTile(tiles, static_cast<std::size_t>(k), payload + k * native::rawTileBytes);
            });
    }

    const std::uint64_t end = platform::dispatch::uptimeNanoseconds();
    return EncodedTiles(
        std::move(packet), n, tiles.total_, millisecondsBetween(tiles.startedAt_, tiles.scannedAt_),
        millisecondsBetween(tiles.scannedAt_, tiles.gatheredAt_) + millisecondsBetween(start, end));
}

// Writes the packet's k-th tile at `out`, from wherever it lies: cut out of the lent picture, or
// from its slot (tileAt_, set by compress).
void TileEncoder::putTile(const GatheredTiles& tiles, std::size_t k, std::uint8_t* out) const {
    if (tiles.picture_) {
        const native::TileScan lent{tiles.picture_, tiles.stride_, tiles.picture_,
                                    tiles.stride_,  tiles.width_,  tiles.height_};
        native::copyTile(lent, tiles.indices_[k], out);
    } else {
        std::memcpy(out, tileAt_[k], native::rawTileBytes);
    }
}

// The tiles in tile order: each in the slot of its number, or cut out of the lent picture as a run
// of them is put together for the compressor. Returns the compressed size, 0 when the compressed
// stream would not be smaller than the tiles as they are.
std::size_t TileEncoder::compress(const GatheredTiles& tiles) {
    const std::int64_t n = tiles.count();
    const auto rawBytes = static_cast<std::size_t>(n * native::rawTileBytes);
    const auto scratchBytes = static_cast<std::int64_t>(
        ParallelLz4Encoder::scratchBytes(static_cast<std::size_t>(tiles.total_ * native::rawTileBytes)));
    if (!compressed_ || compressed_->capacity() < scratchBytes) {
        compressed_.reset();
        compressed_ = TileStorage::create(scratchBytes);
    }
    auto* scratch = compressed_->pointer();
    const auto capacity = static_cast<std::size_t>(compressed_->capacity());
    if (tiles.picture_) {
        const auto put = [&](std::size_t k, std::uint8_t* out) { putTile(tiles, k, out); };
        return lz4_.compress({static_cast<std::size_t>(n), native::rawTileBytes, put}, scratch, capacity,
                             rawBytes);
    }
    const std::uint8_t* slots = tiles.slots_->pointer();
    tileAt_.resize(static_cast<std::size_t>(n));
    for (std::int64_t k = 0; k < n; ++k)
        tileAt_[k] = slots + tiles.indices_[k] * native::rawTileBytes;
    return lz4_.compress({tileAt_.data(), static_cast<std::size_t>(n), native::rawTileBytes}, scratch,
                         capacity, rawBytes);
}

// The packet with its header and tile table written, and room for the payload after them.
std::vector<std::uint8_t> TileEncoder::packetWithTable(const GatheredTiles& tiles, std::size_t payloadBytes,
                                                       bool compressed) {
    const std::int64_t n = tiles.count();
    const native::QKTileHeader header{
        static_cast<std::uint32_t>(tiles.width_),
        static_cast<std::uint32_t>(tiles.height_),
        static_cast<std::uint32_t>(n),
        static_cast<std::uint32_t>(payloadBytes),
        tiles.id_,
        static_cast<std::uint16_t>((tiles.full_ ? native::tileKindFull : 0) |
                                   (compressed ? native::tileKindCompressed : 0)),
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
    return packet;
}

}  // namespace morvane::codec

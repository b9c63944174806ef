#include "codec/tile_encoder.h"

#include "codec/native/collect_tiles.h"
#include "codec/native/tile_geometry.h"
#include "codec/native/tile_header.h"
#include "link/big_endian.h"
#include "link/varno_error.h"
#include "platform/compression/lz4_stream.h"
#include "platform/dispatch/clock.h"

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
        raw_.reset();
        compressed_.reset();
        baseline_ = TileStorage::create(width * 4 * height);
        raw_ = TileStorage::create(tiles * native::rawTileBytes);
        compressed_ = TileStorage::create(tiles * native::rawTileBytes);
        full = true;
    }
    if (!raw_ || !compressed_) throw link::VarnoError("Missing tile buffers.");

    const std::int64_t n = native::qk_collect_tiles(
        source, stride, baseline_->pointer(), static_cast<std::size_t>(baseline_->capacity()), width, height,
        full, indices_.data(), indices_.size(), raw_->pointer(), static_cast<std::size_t>(raw_->capacity()));
    if (n < 0) throw link::VarnoError("Could not collect changed tiles.");
    width_ = width;
    height_ = height;
    if (n == 0) return std::nullopt;

    const std::uint64_t t1 = platform::dispatch::uptimeNanoseconds();
    const auto rawBytes = static_cast<std::size_t>(n * native::rawTileBytes);
    const std::size_t packed =
        platform::compression::Lz4Stream::encode(compressed_->pointer(), rawBytes, raw_->pointer(), rawBytes);
    const bool useCompressed = packed > 0 && packed < rawBytes;
    const std::uint8_t* payload = useCompressed ? compressed_->pointer() : raw_->pointer();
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
    std::vector<std::uint8_t> packet;
    packet.reserve(tableEnd + payloadBytes);
    packet.resize(tableEnd);
    if (!native::qk_write_tile_header(packet.data(), packet.size(), &header)) {
        throw link::VarnoError("Could not encode tile header.");
    }
    for (std::int64_t k = 0; k < n; ++k) {
        link::writeBigEndian16(packet.data() + native::tileHeaderBytes + 2 * k, indices_[k]);
    }
    packet.insert(packet.end(), payload, payload + payloadBytes);

    const std::uint64_t t2 = platform::dispatch::uptimeNanoseconds();
    return EncodedTiles(std::move(packet), n, tiles, millisecondsBetween(t0, t1),
                        millisecondsBetween(t1, t2));
}

}  // namespace morvane::codec

#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "codec/encoded_tiles.h"
#include "codec/tile_storage.h"
#include "link/protocol_limits.h"
#include "platform/compression/parallel_lz4_encoder.h"
#include "platform/image/pixel_buffer.h"

namespace morvane::codec {

// The changed tiles of one picture, gathered out of it by TileEncoder::gather: their numbers in
// tile order and a copy of each in its 32,768-byte slot, so the picture may change or go away as
// soon as gathering has returned. Gathered by TileEncoder::gatherLent, they are the numbers only
// and packing reads the tiles from the lent picture. TileEncoder::pack makes the packet of them.
class GatheredTiles {
  public:
    // Tiles gathered, and tiles of the whole picture.
    std::int64_t count() const { return static_cast<std::int64_t>(indices_.size()); }
    std::int64_t total() const { return total_; }
    std::uint64_t id() const { return id_; }
    // Every tile of the picture: the first picture, or the first of a new size.
    bool full() const { return full_; }

  private:
    friend class TileEncoder;
    GatheredTiles() = default;

    // A 32,768-byte slot per tile of the picture, the tile numbered t in slot t; only the slots of
    // the tiles in `indices` hold this picture's tiles. The store is lent back to the encoder's
    // gathering once packed (TileEncoder::reuseStore).
    std::shared_ptr<TileStorage> slots_;
    // The lent picture and its bytes per row, in place of the store.
    const std::uint8_t* picture_ = nullptr;
    std::size_t stride_ = 0;
    std::vector<std::uint16_t> indices_;
    std::int64_t width_ = 0;
    std::int64_t height_ = 0;
    std::int64_t total_ = 0;
    std::uint64_t id_ = 0;
    bool full_ = false;
    // Uptime nanoseconds at the start of the call, the end of the change scan (with the copies of
    // the changed tiles) and the end of gathering.
    std::uint64_t startedAt_ = 0;
    std::uint64_t scannedAt_ = 0;
    std::uint64_t gatheredAt_ = 0;
};

// The sending side's raw tile encoder: keeps the picture as last sent (the baseline), lists the
// tiles that differ from it and writes them as a "QKT2" packet, LZ4-compressed when that is
// smaller. The first call and every size change send every tile. The baseline matches what the
// receiver holds only while every packet is delivered and decoded in order. Comparison, copying
// and compression run side by side on the parallel loop; each call returns when they are done.
//
// The work comes in two stages that can overlap from one picture to the next: `gather` compares
// the picture with the baseline, brings the baseline up to date and copies the changed tiles into
// a store of their own in the same pass; `pack` compresses a store and writes the packet. A
// caller whose pictures stay unchanged for a while (`gatherLent`) saves both copies: the picture
// before is the baseline, and packing reads the changed tiles from the picture itself. The two
// sides share nothing but the lent pictures, which both only read: one thread at a time may gather
// (and hand back stores) while another packs (and hands back packets), so picture N + 1 is
// compared while the tiles of picture N are compressed. The packets must travel in the order their
// tiles were gathered. `encode` does both in a row.
class TileEncoder {
  public:
    TileEncoder() = default;

    // Encodes a captured BGRA picture; none when no tile changed. Throws VarnoError "Could not read
    // the BGRA capture." (another format, or the buffer does not lock) or "Empty capture.", then
    // whatever the other encode throws. The buffer is locked for reading during the call only.
    std::optional<EncodedTiles> encode(platform::image::PixelBuffer& buffer, std::uint64_t id);

    // Encodes BGRA pixels with `stride` bytes per row; none when no tile changed. Throws VarnoError
    // "Invalid tile capture dimensions.", "Missing tile buffers.", "Could not collect changed
    // tiles.", "Could not encode tile header." or the allocation texts of TileStorage. A header
    // refusal comes after the baseline has moved on to this picture.
    std::optional<EncodedTiles> encode(const std::uint8_t* source, std::size_t stride, std::int64_t width,
                                       std::int64_t height, std::uint64_t id);

    // The first stage: none when no tile changed. Throws what `encode` throws before the packet is
    // written; once it returns tiles, the baseline equals the picture.
    std::optional<GatheredTiles> gather(const std::uint8_t* source, std::size_t stride, std::int64_t width,
                                        std::int64_t height, std::uint64_t id);
    // The same for a picture that the caller lends instead of letting it be copied: it stays
    // readable and unchanged until the next gather (lent or not) has returned, for the comparison
    // of the next picture with it, and, when tiles come back, until their pack has returned, which
    // reads them from it. Nothing is copied while gathering: the picture itself is the baseline of
    // the next comparison, and packing cuts the tiles out of it. The first lent picture after a
    // copied one is compared with the baseline, which then goes; a copied picture after a lent one
    // is a full update, and so is the first picture after a failed call that had a lent picture
    // before it or was given one.
    //
    // `next`, when given, announces the picture that the next call will lend (same size and stride),
    // which the caller holds unchanged from now on: it is compared with this picture in the same
    // pass, so the next call finds its tiles without reading either picture again, and this
    // picture is read once for two comparisons.
    std::optional<GatheredTiles> gatherLent(const std::uint8_t* source, std::size_t stride,
                                            std::int64_t width, std::int64_t height, std::uint64_t id,
                                            const std::uint8_t* next = nullptr);
    // Hands the store of tiles already packed back to gathering, so the next picture is gathered
    // into it instead of into fresh memory. Gathering's side.
    void reuseStore(GatheredTiles&& packed);

    // The second stage: the packet of gathered tiles, with the scan time of gathering (its copies
    // of the changed tiles included) and, as the encode time, the rest of gathering and this call
    // together (the wait between the stages is left out). Throws "Could not encode tile header." or the
    // allocation texts of TileStorage; the tiles stay as they were.
    EncodedTiles pack(const GatheredTiles& tiles);
    // Hands back the buffer of a packet this encoder made once it has been sent, so that the next
    // packet is written into it instead of into fresh memory zeroed first (tens of megabytes).
    // Packing's side.
    void reusePacket(std::vector<std::uint8_t>&& packet);

  private:
    struct GatherPlan;

    std::vector<std::uint8_t> packetBuffer(std::size_t size);
    std::optional<GatheredTiles> gatherPicture(const std::uint8_t* source, std::size_t stride,
                                               std::int64_t width, std::int64_t height, std::uint64_t id,
                                               bool lent, const std::uint8_t* next);
    GatherPlan planGather(const std::uint8_t* source, std::size_t stride, std::int64_t width,
                          std::int64_t height, bool lent, const std::uint8_t* next);
    std::shared_ptr<TileStorage> claimBuffers(bool full, bool lent, std::int64_t pictureBytes,
                                              std::int64_t storeBytes);
    void scanRows(const GatherPlan& plan);
    std::size_t compress(const GatheredTiles& tiles);
    void putTile(const GatheredTiles& tiles, std::size_t k, std::uint8_t* out) const;
    std::vector<std::uint8_t> packetWithTable(const GatheredTiles& tiles, std::size_t payloadBytes,
                                              bool compressed);

    // Gathering's side: the picture as last sent, either copied (the baseline) or the picture lent
    // last, never both.
    std::shared_ptr<TileStorage> baseline_;
    const std::uint8_t* lentPicture_ = nullptr;
    std::size_t lentStride_ = 0;
    std::shared_ptr<TileStorage> store_;
    std::vector<std::uint16_t> indices_;
    std::int64_t width_ = 0;
    std::int64_t height_ = 0;
    // Per tile of the current picture: its first changed row, or -1 while it matches the baseline.
    std::array<std::int16_t, link::ProtocolLimits::maximumTiles> firstChanged_{};
    // The next picture announced by the last lent call, and the same per tile of it against that
    // call's picture.
    const std::uint8_t* aheadPicture_ = nullptr;
    std::size_t aheadStride_ = 0;
    std::array<std::int16_t, link::ProtocolLimits::maximumTiles> aheadChanged_{};

    // Packing's side: the LZ4 runs of the current packet, the compressor and a sent packet's memory.
    std::shared_ptr<TileStorage> compressed_;
    // Where each tile of the current packet lies in its store, in the packet's order.
    std::vector<const std::uint8_t*> tileAt_;
    // Acceleration 2: about 5 % less compression time for about 0.5 % more bytes on desktop pictures.
    platform::compression::ParallelLz4Encoder lz4_{2};
    std::vector<std::uint8_t> spare_;
};

}  // namespace morvane::codec

#pragma once

#include "tools/desktop_scene.h"
#include "tools/picture_files.h"
#include "tools/synthetic_desktop.h"

#include "codec/desktop_decoder.h"
#include "codec/tile_encoder.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace morvane::platform::image {
class PixelBuffer;
}
namespace morvane::codec {
class GPUBlockEncoder;
class GPUTextureEncoder;
}  // namespace morvane::codec

namespace morvane::tools {

// The desktop-update formats the Host can send: raw tiles ("QKT2"), palette blocks ("QKG3") and
// BC7 or BC1 textures ("QKBC"), the last three encoded on the GPU.
enum class PacketFormat { raw, blocks, bc7, bc1 };

// The format of an option value ("raw", "blocks", "bc7", "bc1"), none for any other text.
std::optional<PacketFormat> packetFormatNamed(std::string_view name);
std::string_view name(PacketFormat format);

// A live update between the two stages of its encoding (FramePackets::gatherLive and packLive).
class StagedPacket {
  public:
    StagedPacket() = default;
    std::uint64_t id() const { return id_; }

  private:
    friend class FramePackets;
    std::uint64_t id_ = 0;
    // Raw tiles: the changed tiles gathered out of the picture. The GPU formats encode the whole
    // update in the first stage.
    std::optional<codec::GatheredTiles> gathered_;
    std::optional<codec::EncodedTiles> encoded_;
};

// The desktop updates of a moving picture (the synthetic desktop, the desktop scene, or picture
// files in a cycle), one per frame id from 1 on, in the chosen format. Live: every frame is painted
// or read and encoded when asked for. Replayed: a few frames are encoded up front and sent again in a cycle
// with their frame ids rewritten, so sending costs nothing but the copy and the figures measure the receiver.
// The first update is always full.
class FramePackets {
  public:
    FramePackets(std::int64_t width, std::int64_t height, double changedShare,
                 PacketFormat format = PacketFormat::raw);
    explicit FramePackets(PictureFiles pictures, PacketFormat format = PacketFormat::raw);
    explicit FramePackets(DesktopScene scene, PacketFormat format = PacketFormat::raw);
    ~FramePackets();

    // Encodes the full first update and `partials` more (none: every update is full) for replay.
    void prepareReplay(std::size_t partials);
    bool replaying() const { return !prepared_.empty(); }

    // The update with this id; ids must come in order from 1. Valid until the next call. Throws
    // VarnoError "The picture did not change." when the next picture equals the one before.
    const std::vector<std::uint8_t>& packet(std::uint64_t id);
    // Live only, in two stages that a caller can run on two threads of their own, so that the next
    // picture is compared while the update before is compressed and that one is sent meanwhile.
    // gatherLive takes the next picture for the update with this id (ids in order from 1, one call
    // at a time) and throws as packet() does; for raw tiles it compares the picture and gathers the
    // changed tiles, the GPU formats encode the whole update there. `packed`, an update whose
    // packLive has returned, lends its memory to the new one.
    StagedPacket gatherLive(std::uint64_t id, StagedPacket packed = {});
    // Finishes an update of gatherLive and hands it over with the encoder's timings. Updates in the
    // order they were gathered, one call at a time, while the next gatherLive may run beside it.
    // `reuse`, a packet handed out before and already sent, gives its memory to the new one.
    codec::EncodedTiles packLive(StagedPacket& staged, std::vector<std::uint8_t> reuse = {});

    // From now on keeps the picture the Viewer holds once it has drawn every update handed out:
    // the pixels sent for the lossless formats, the processor's decoding of the blocks for BC. Call
    // before the first packet. Throws VarnoError for replayed palette-block updates, which only the
    // GPU can draw.
    void keepShownPicture();
    // B, G, R, A rows of width x 4 bytes; empty before the first packet or without keepShownPicture.
    const std::vector<std::uint8_t>& shownPicture() const { return shown_; }

    std::int64_t width() const { return width_; }
    std::int64_t height() const { return height_; }
    PacketFormat format() const { return format_; }
    // The synthetic desktop; none when the pictures come from files.
    const SyntheticDesktop* desktop() const { return desktop_ ? &*desktop_ : nullptr; }

  private:
    void makeEncoder();
    const std::uint8_t* nextPicture();
    codec::EncodedTiles encodeNext(std::uint64_t id);
    StagedPacket gatherNext(std::uint64_t id);
    codec::EncodedTiles packNext(StagedPacket& staged);
    void show(const std::vector<std::uint8_t>& packet, const std::uint8_t* picture);

    std::optional<SyntheticDesktop> desktop_;
    std::optional<PictureFiles> files_;
    std::optional<DesktopScene> scene_;
    std::int64_t width_;
    std::int64_t height_;
    PacketFormat format_;
    codec::TileEncoder tiles_;
    std::unique_ptr<codec::GPUBlockEncoder> blocks_;
    std::unique_ptr<codec::GPUTextureEncoder> textures_;
    std::shared_ptr<platform::image::PixelBuffer> capture_;
    bool fullOnly_ = false;
    std::vector<std::vector<std::uint8_t>> prepared_;
    std::vector<std::uint8_t> live_;
    bool keepShown_ = false;
    codec::DesktopDecoder shownDecoder_;
    std::vector<std::uint8_t> shown_;
};

// Rewrites the frame id of a desktop-update packet in place (big-endian at byte 16).
void setPacketID(std::vector<std::uint8_t>& packet, std::uint64_t id);

}  // namespace morvane::tools

#include "tools/frame_packets.h"

#include "codec/gpu_block_encoder.h"
#include "codec/gpu_texture_encoder.h"
#include "codec/texture_check.h"
#include "link/varno_error.h"
#include "platform/gpu/device.h"
#include "platform/image/pixel_buffer.h"
#include "tools/raw_tile_picture.h"

#include <algorithm>
#include <cstring>

namespace morvane::tools {

using platform::image::PixelBuffer;

std::optional<PacketFormat> packetFormatNamed(std::string_view text) {
    // Compares with name(), so reading and printing an option share one spelling. A new format
    // must be added to this list too, or its name is not recognized.
    for (PacketFormat format :
         {PacketFormat::raw, PacketFormat::blocks, PacketFormat::bc7, PacketFormat::bc1})
        if (name(format) == text) return format;
    return std::nullopt;
}

std::string_view name(PacketFormat format) {
    switch (format) {
        case PacketFormat::raw:
            return "raw";
        case PacketFormat::blocks:
            return "blocks";
        case PacketFormat::bc7:
            return "bc7";
        case PacketFormat::bc1:
            return "bc1";
    }
    // Reached only by a value outside the enumerators. There is no default case, so the compiler
    // can warn when a new format is not handled above.
    return "raw";
}

FramePackets::FramePackets(std::int64_t width, std::int64_t height, double changedShare, PacketFormat format)
    : desktop_(std::in_place, width, height, changedShare), width_(width), height_(height), format_(format) {
    makeEncoder();
}

// The size is read from files_, because `pictures` has been moved from by then. This relies on
// files_ being declared before width_ and height_ in the class.
FramePackets::FramePackets(PictureFiles pictures, PacketFormat format)
    : files_(std::move(pictures)), width_(files_->width()), height_(files_->height()), format_(format) {
    makeEncoder();
}

FramePackets::FramePackets(DesktopScene scene, PacketFormat format)
    : scene_(std::move(scene)), width_(scene_->width()), height_(scene_->height()), format_(format) {
    makeEncoder();
}

// Defined here because the header only declares the GPU encoders, and their unique_ptr members
// need the complete types for deletion.
FramePackets::~FramePackets() = default;

void FramePackets::makeEncoder() {
    // Raw tiles are encoded by tiles_ without a GPU. The encoders and the capture buffer stay
    // null, and gatherNext returns before it would use them.
    if (format_ == PacketFormat::raw) return;
    auto device = platform::gpu::Device::systemDefault();
    if (!device) throw link::VarnoError("No GPU for the " + std::string(name(format_)) + " encoder.");
    if (format_ == PacketFormat::blocks) {
        blocks_ = std::make_unique<codec::GPUBlockEncoder>(device);
    } else {
        textures_ = std::make_unique<codec::GPUTextureEncoder>(device);
    }
    // Page-aligned, so the GPU layer maps it instead of copying.
    capture_ = PixelBuffer::create(width_, height_, PixelBuffer::Format::bgra32);
}

void setPacketID(std::vector<std::uint8_t>& packet, std::uint64_t id) {
    // The id takes bytes 16 to 23, so a packet needs at least 24.
    if (packet.size() < 24) throw link::VarnoError("Invalid tile packet.");
    // The highest byte goes first: i = 0 shifts by 56, i = 7 by 0. Id 258 puts 1 into byte 22 and
    // 2 into byte 23.
    for (int i = 0; i < 8; ++i)
        packet[16 + i] = static_cast<std::uint8_t>(id >> (56 - 8 * i));
}

const std::uint8_t* FramePackets::nextPicture() {
    if (desktop_) return desktop_->next();
    return scene_ ? scene_->next() : files_->next();
}

codec::EncodedTiles FramePackets::encodeNext(std::uint64_t id) {
    StagedPacket staged = gatherNext(id);
    codec::EncodedTiles encoded = packNext(staged);
    // packNext leaves the gathered tiles in place for raw updates, so their memory can serve the
    // next picture. The GPU formats have none to give back.
    if (staged.gathered_) tiles_.reuseStore(std::move(*staged.gathered_));
    return encoded;
}

StagedPacket FramePackets::gatherNext(std::uint64_t id) {
    const std::uint8_t* pixels = nextPicture();
    const auto stride = static_cast<std::size_t>(width_) * 4;
    StagedPacket staged;
    staged.id_ = id;
    if (format_ == PacketFormat::raw) {
        // Picture files stay in memory unchanged while the packets live, so they are lent to the
        // encoder instead of copied, and the next one is announced, so that one pass compares two
        // pairs; the synthetic desktop and the scene paint each picture over the last.
        staged.gathered_ = files_
                               ? tiles_.gatherLent(pixels, stride, width_, height_, id, files_->following())
                               : tiles_.gather(pixels, stride, width_, height_, id);
        // The picture has been taken by now, so another call with the same id encodes the one
        // after it.
        if (!staged.gathered_) throw link::VarnoError("The picture did not change.");
        return staged;
    }
    if (!capture_->lock(PixelBuffer::Access::readWrite))
        throw link::VarnoError("Could not fill the capture.");
    // Copies row by row, because the buffer's rows may be longer than width x 4 bytes while the
    // source rows follow each other without gaps.
    for (std::int64_t row = 0; row < height_; ++row)
        std::memcpy(capture_->baseAddress() + row * capture_->bytesPerRow(), pixels + row * stride, stride);
    capture_->unlock(PixelBuffer::Access::readWrite);
    if (blocks_) {
        staged.encoded_ = blocks_->encode(capture_, id);
    } else {
        staged.encoded_ = textures_->encode(capture_, id,
                                            format_ == PacketFormat::bc1 ? codec::DesktopTextureFormat::bc1
                                                                         : codec::DesktopTextureFormat::bc7);
    }
    if (!staged.encoded_) throw link::VarnoError("The picture did not change.");
    // The picture may change once this returns; the raw format shows the packet, made later.
    if (keepShown_) show(staged.encoded_->packet, pixels);
    return staged;
}

codec::EncodedTiles FramePackets::packNext(StagedPacket& staged) {
    // Without gathered tiles the finished packet is moved out and the slot emptied, so packing the
    // same update twice throws instead of returning an empty packet.
    if (!staged.gathered_) {
        if (!staged.encoded_) throw link::VarnoError("The update was packed already.");
        codec::EncodedTiles encoded = std::move(*staged.encoded_);
        staged.encoded_.reset();
        return encoded;
    }
    codec::EncodedTiles encoded = tiles_.pack(*staged.gathered_);
    if (keepShown_) show(encoded.packet, nullptr);
    return encoded;
}

void FramePackets::keepShownPicture() {
    if (format_ == PacketFormat::blocks && replaying())
        throw link::VarnoError("Replayed palette-block updates are drawn by the GPU only.");
    keepShown_ = true;
}

void FramePackets::show(const std::vector<std::uint8_t>& packet, const std::uint8_t* picture) {
    const auto size = static_cast<std::size_t>(width_ * height_ * 4);
    if (format_ == PacketFormat::blocks) {
        // Palette blocks are not decoded here, so the source picture itself is kept. This format
        // therefore needs a picture pointer; the others work from the packet and accept null.
        shown_.assign(picture, picture + size);
        return;
    }
    auto update = shownDecoder_.decode(packet);
    // After the first update this keeps the contents, so a partial update is drawn over the
    // picture before it.
    shown_.resize(size);
    if (update.textureFormat) {
        codec::TextureCheck::referenceApply(update, shown_);
        return;
    }
    applyRawTiles(update, shown_);
}

void FramePackets::prepareReplay(std::size_t partials) {
    prepared_.clear();
    fullOnly_ = partials == 0;
    // Encoding ahead must not draw into the shown picture, since nothing has been handed out yet.
    // packet() draws each update when it is sent.
    const bool keep = keepShown_;
    keepShown_ = false;
    prepared_.push_back(encodeNext(1).packet);
    for (std::size_t i = 0; i < partials; ++i)
        prepared_.push_back(encodeNext(2 + i).packet);
    keepShown_ = keep;
    if (keepShown_ && format_ == PacketFormat::blocks)
        throw link::VarnoError("Replayed palette-block updates are drawn by the GPU only.");
}

StagedPacket FramePackets::gatherLive(std::uint64_t id, StagedPacket packed) {
    if (replaying()) throw link::VarnoError("Replayed updates are not encoded live.");
    // The memory goes back before the next picture is gathered, so that this very update can use
    // it.
    if (packed.gathered_) tiles_.reuseStore(std::move(*packed.gathered_));
    return gatherNext(id);
}

codec::EncodedTiles FramePackets::packLive(StagedPacket& staged, std::vector<std::uint8_t> reuse) {
    if (replaying()) throw link::VarnoError("Replayed updates are not encoded live.");
    // The default argument has no capacity and is skipped. Only the raw encoder takes back packet
    // memory.
    if (format_ == PacketFormat::raw && reuse.capacity() > 0) tiles_.reusePacket(std::move(reuse));
    return packNext(staged);
}

const std::vector<std::uint8_t>& FramePackets::packet(std::uint64_t id) {
    if (prepared_.empty()) {
        live_ = encodeNext(id).packet;
        return live_;
    }
    // Every full update stands on its own; partial ones only need an earlier update of the size.
    const std::size_t slot = (id == 1 || fullOnly_) ? 0 : 1 + (id - 2) % (prepared_.size() - 1);
    setPacketID(prepared_[slot], id);
    if (keepShown_) show(prepared_[slot], nullptr);
    return prepared_[slot];
}

}  // namespace morvane::tools

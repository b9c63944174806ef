/*
 * Copies captured pixels into a tight buffer, wraps such a buffer in a packet of header and body,
 * and turns a packet back into a frame. Encoding XORs first and compresses second, so decoding
 * decompresses first and XORs second. Nothing is kept between calls: both ends must pass in the
 * same previous frame, or the XOR yields wrong pixels.
 */
#include "codec/frame_codec.h"

#include <limits>
#include <stdexcept>

#include "codec/native/frame_bytes.h"
#include "codec/native/frame_header.h"
#include "codec/native/tile_geometry.h"
#include "link/varno_error.h"
#include "platform/compression/lz4_stream.h"

namespace morvane::codec {

namespace {

using platform::compression::Lz4Stream;
using platform::image::PixelBuffer;

// Unlocks the captured frame on every way out.
class ReadLock {
  public:
    // Takes over a lock that is already held; it does not lock by itself.
    explicit ReadLock(PixelBuffer& buffer) : buffer_(buffer) {}
    ~ReadLock() { buffer_.unlock(PixelBuffer::Access::read); }
    ReadLock(const ReadLock&) = delete;
    ReadLock& operator=(const ReadLock&) = delete;

  private:
    PixelBuffer& buffer_;
};

}  // namespace

std::vector<std::uint8_t> FrameCodec::pack(PixelBuffer& buffer) {
    const std::int64_t width = buffer.width();
    const std::int64_t height = buffer.height();
    if (!native::validPictureSize(width, height) || buffer.format() != PixelBuffer::Format::bgra32)
        throw link::VarnoError("Capture did not return supported BGRA pixels (maximum 5120 × 2880).");
    if (!buffer.lock(PixelBuffer::Access::read)) throw link::VarnoError("Could not lock the captured frame.");
    // Made only after the lock has succeeded, so a failed lock is never unlocked, while the throws
    // below still release it.
    ReadLock lock(buffer);
    const std::uint8_t* base = buffer.baseAddress();
    if (base == nullptr) throw link::VarnoError("Empty captured frame.");
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width * height * 4), 0);
    const std::int64_t stride = buffer.bytesPerRow();
    // The sign is tested before the cast, since a negative stride would become a huge unsigned
    // one.
    if (stride < 0 ||
        !native::qk_pack_bgra(pixels.data(), pixels.size(), base, static_cast<std::uint64_t>(stride),
                              static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)))
        throw link::VarnoError("Invalid capture stride.");
    return pixels;
}

std::vector<std::uint8_t> FrameCodec::encode(std::span<const std::uint8_t> pixels,
                                             std::optional<std::span<const std::uint8_t>> previous,
                                             std::int64_t width, std::int64_t height, std::uint64_t id) {
    if (!native::validPictureSize(width, height) ||
        pixels.size() != static_cast<std::size_t>(width * height * 4))
        throw link::VarnoError("Invalid frame dimensions.");

    // A previous frame of another length is ignored, not rejected; the packet then carries the
    // picture itself.
    const bool delta = previous && previous->size() == pixels.size();
    std::vector<std::uint8_t> difference;
    if (delta) difference = xorBytes(pixels, *previous);
    const std::span<const std::uint8_t> body = delta ? std::span<const std::uint8_t>(difference) : pixels;

    // Room for the input's own size is enough, because a result that is not smaller is discarded
    // below anyway.
    std::vector<std::uint8_t> compressed(body.size());
    const std::size_t length =
        Lz4Stream::encode(compressed.data(), compressed.size(), body.data(), body.size());
    const bool packed = length > 0 && length < body.size();
    // The fallback stores `pixels`, not `body`: kind 0 has no delta flag, so decode would take a
    // stored XOR for the picture.
    const std::span<const std::uint8_t> payload =
        packed ? std::span<const std::uint8_t>(compressed.data(), length) : pixels;
    std::uint16_t kind = 0;
    // The delta flag is set only along with the compressed flag. A delta of 80,000 bytes that
    // shrinks to 30,000 gets both; one that does not shrink goes out as plain pixels with kind 0.
    if (packed) kind = native::frameKindCompressed | (delta ? native::frameKindDelta : 0);

    const native::QKFrameHeader header{
        kind, static_cast<std::uint32_t>(width),         static_cast<std::uint32_t>(height),
        id,   static_cast<std::uint32_t>(pixels.size()), static_cast<std::uint32_t>(payload.size())};
    std::vector<std::uint8_t> packet(native::frameHeaderBytes);
    if (native::qk_write_header(packet.data(), packet.size(), &header) != 1)
        throw link::VarnoError("Could not encode frame header.");
    packet.insert(packet.end(), payload.begin(), payload.end());
    return packet;
}

std::vector<std::uint8_t> FrameCodec::xorBytes(std::span<const std::uint8_t> a,
                                               std::span<const std::uint8_t> b) {
    // The XOR below takes one length for both inputs, so unequal buffers have to stop here.
    if (a.size() != b.size()) throw std::invalid_argument("XOR of buffers of different lengths");
    std::vector<std::uint8_t> out(a.size());
    native::qk_xor(out.data(), a.data(), b.data(), a.size());
    return out;
}

DecodedFrame FrameCodec::decode(std::span<const std::uint8_t> packet, const DecodedFrame* previous) {
    native::QKFrameHeader header{};
    if (!native::qk_read_header(packet.data(), packet.size(), &header))
        throw link::VarnoError("Rejected an invalid frame header.");
    // The highest id has no successor: adding 1 would wrap to 0.
    if (previous && previous->id == std::numeric_limits<std::uint64_t>::max())
        throw link::VarnoError("Frame sequence is out of order.");
    // The first frame must have id 1, and after frame 7 only 8 is accepted, so a lost or repeated
    // packet is refused.
    const std::uint64_t expected = previous ? previous->id + 1 : 1;
    if (header.id != expected) throw link::VarnoError("Frame sequence is out of order.");

    const std::span<const std::uint8_t> payload = packet.subspan(native::frameHeaderBytes);
    std::vector<std::uint8_t> body;
    if ((header.kind & native::frameKindCompressed) != 0) {
        // The header's size sets the room, and the decoded length must match it exactly; a shorter
        // stream would leave zeros at the end of the picture.
        body.resize(header.raw_size);
        if (Lz4Stream::decode(body.data(), body.size(), payload.data(), payload.size()) != header.raw_size)
            throw link::VarnoError("Frame decompression failed.");
    } else {
        body.assign(payload.begin(), payload.end());
    }

    if ((header.kind & native::frameKindDelta) != 0) {
        // The pixel length is tested along with the dimensions because the XOR reads `raw_size`
        // bytes of the previous frame.
        if (!previous || previous->width != header.width || previous->height != header.height ||
            previous->pixels.size() != header.raw_size)
            throw link::VarnoError("A delta frame has no matching baseline.");
        // XOR undoes itself, so it can run in place: 0x5A over a previous 0x0F travels as 0x55,
        // and 0x55 XOR 0x0F gives 0x5A again.
        native::qk_xor(body.data(), body.data(), previous->pixels.data(), header.raw_size);
    }
    return DecodedFrame{header.id, header.width, header.height, std::move(body)};
}

}  // namespace morvane::codec

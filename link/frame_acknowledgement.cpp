/*
 * Turns acknowledgement payloads into objects and back, checking the id and times on the way in
 * and nothing on the way out.
 */
#include "link/frame_acknowledgement.h"

#include "link/big_endian.h"

namespace morvane::link {

std::optional<FrameAcknowledgement> FrameAcknowledgement::fromData(std::span<const std::uint8_t> payload) {
    if (payload.size() != shortSize && payload.size() != size) return std::nullopt;
    FrameAcknowledgement acknowledgement;
    acknowledgement.id_ = readBigEndian64(payload.data());
    if (acknowledgement.id_ == 0) return std::nullopt;
    if (payload.size() == shortSize) return acknowledgement;
    acknowledgement.decodeNanoseconds_ = readBigEndian64(payload.data() + 8);
    acknowledgement.renderNanoseconds_ = readBigEndian64(payload.data() + 16);
    // A time of exactly 60'000'000'000 passes; one nanosecond more refuses the whole payload, id
    // included.
    if (acknowledgement.decodeNanoseconds_ > maximumNanoseconds ||
        acknowledgement.renderNanoseconds_ > maximumNanoseconds) {
        return std::nullopt;
    }
    acknowledgement.hasTimings_ = true;
    return acknowledgement;
}

std::array<std::uint8_t, FrameAcknowledgement::size> FrameAcknowledgement::data() const {
    std::array<std::uint8_t, size> bytes{};
    writeBigEndian64(bytes.data(), id_);
    // An acknowledgement read from the id alone is written with two zero times, and so reads back
    // as one with timings.
    writeBigEndian64(bytes.data() + 8, decodeNanoseconds_);
    writeBigEndian64(bytes.data() + 16, renderNanoseconds_);
    return bytes;
}

}  // namespace morvane::link

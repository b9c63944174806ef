#include "link/frame_acknowledgement.h"

namespace morvane::link {

namespace {

std::uint64_t readBigEndian(std::span<const std::uint8_t> bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

void writeBigEndian(std::uint64_t value, std::uint8_t* out) {
    for (int i = 7; i >= 0; --i) {
        out[i] = static_cast<std::uint8_t>(value);
        value >>= 8;
    }
}

}  // namespace

std::optional<FrameAcknowledgement> FrameAcknowledgement::fromData(std::span<const std::uint8_t> payload) {
    if (payload.size() != shortSize && payload.size() != size) return std::nullopt;
    FrameAcknowledgement acknowledgement;
    acknowledgement.id_ = readBigEndian(payload.first(8));
    if (acknowledgement.id_ == 0) return std::nullopt;
    if (payload.size() == shortSize) return acknowledgement;
    acknowledgement.decodeNanoseconds_ = readBigEndian(payload.subspan(8, 8));
    acknowledgement.renderNanoseconds_ = readBigEndian(payload.subspan(16, 8));
    if (acknowledgement.decodeNanoseconds_ > maximumNanoseconds ||
        acknowledgement.renderNanoseconds_ > maximumNanoseconds) {
        return std::nullopt;
    }
    acknowledgement.hasTimings_ = true;
    return acknowledgement;
}

std::array<std::uint8_t, FrameAcknowledgement::size> FrameAcknowledgement::data() const {
    std::array<std::uint8_t, size> bytes{};
    writeBigEndian(id_, bytes.data());
    writeBigEndian(decodeNanoseconds_, bytes.data() + 8);
    writeBigEndian(renderNanoseconds_, bytes.data() + 16);
    return bytes;
}

}  // namespace morvane::link

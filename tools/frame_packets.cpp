#include "tools/frame_packets.h"

#include "link/varno_error.h"

namespace morvane::tools {

FramePackets::FramePackets(std::int64_t width, std::int64_t height, double changedShare)
    : desktop_(width, height, changedShare) {}

void setPacketID(std::vector<std::uint8_t>& packet, std::uint64_t id) {
    if (packet.size() < 24) throw link::VarnoError("Invalid tile packet.");
    for (int i = 0; i < 8; ++i)
        packet[16 + i] = static_cast<std::uint8_t>(id >> (56 - 8 * i));
}

std::vector<std::uint8_t> FramePackets::encodeNext(std::uint64_t id) {
    const std::uint8_t* pixels = desktop_.next();
    auto encoded = encoder_.encode(pixels, desktop_.stride(), desktop_.width(), desktop_.height(), id);
    if (!encoded) throw link::VarnoError("The synthetic desktop did not change.");
    return std::move(encoded->packet);
}

void FramePackets::prepareReplay(std::size_t partials) {
    prepared_.clear();
    fullOnly_ = partials == 0;
    prepared_.push_back(encodeNext(1));
    for (std::size_t i = 0; i < partials; ++i)
        prepared_.push_back(encodeNext(2 + i));
}

const std::vector<std::uint8_t>& FramePackets::packet(std::uint64_t id) {
    if (prepared_.empty()) {
        live_ = encodeNext(id);
        return live_;
    }
    // Every full update stands on its own; partial ones only need an earlier update of the size.
    const std::size_t slot = (id == 1 || fullOnly_) ? 0 : 1 + (id - 2) % (prepared_.size() - 1);
    setPacketID(prepared_[slot], id);
    return prepared_[slot];
}

}  // namespace morvane::tools

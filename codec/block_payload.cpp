/*
 * Measures a payload and joins it into one buffer, with the prefix first and the regions after it
 * in order.
 */
#include "codec/block_payload.h"

namespace morvane::codec {

std::size_t BlockPayload::byteCount() const {
    std::size_t total = prefix.size();
    for (const auto& region : regions)
        total += region.size();
    return total;
}

void BlockPayload::append(std::vector<std::uint8_t>& buffer) const {
    // Reserving the whole size once spares the inserts from reallocating.
    buffer.reserve(buffer.size() + byteCount());
    buffer.insert(buffer.end(), prefix.begin(), prefix.end());
    for (const auto& region : regions) {
        if (!region.empty()) buffer.insert(buffer.end(), region.begin(), region.end());
    }
}

}  // namespace morvane::codec

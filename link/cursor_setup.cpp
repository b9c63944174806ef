#include "link/cursor_setup.h"

namespace morvane::link {

std::vector<std::uint8_t> CursorSetup::data() const {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(size);
    bytes.push_back(static_cast<std::uint8_t>(port >> 8));
    bytes.push_back(static_cast<std::uint8_t>(port));
    bytes.insert(bytes.end(), key.bytes().begin(), key.bytes().end());
    return bytes;
}

std::optional<CursorSetup> CursorSetup::fromData(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != size) return std::nullopt;
    CursorSetup setup;
    setup.port = static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
    setup.key = platform::crypto::SymmetricKey(bytes.subspan(2));
    return setup;
}

}  // namespace morvane::link

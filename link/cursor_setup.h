#pragma once

#include "platform/crypto/symmetric_key.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace morvane::link {

// The `cursorSetup` payload the Viewer sends once per session: the UDP port of its cursor receiver
// (0 without one), big-endian, then the session's 32-byte cursor key.
struct CursorSetup {
    static constexpr std::size_t size = 2 + platform::crypto::SymmetricKey::size;

    std::uint16_t port = 0;
    platform::crypto::SymmetricKey key;

    std::vector<std::uint8_t> data() const;
    // None unless exactly 34 bytes. A port of 0 is passed on: the sender refuses it.
    static std::optional<CursorSetup> fromData(std::span<const std::uint8_t> bytes);
};

}  // namespace morvane::link

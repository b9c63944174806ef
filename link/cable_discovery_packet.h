#pragma once

#include "link/cable_address.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace morvane::link {

// The discovery datagram: exactly 20 bytes, "QK5Q" in a query or "QK5A" in an answer, followed by
// the querying side's 16-byte random nonce, which the answer carries back unchanged.
struct CableDiscoveryPacket {
    static constexpr std::uint16_t port = 51986;
    static constexpr std::size_t nonceSize = 16;
    static constexpr std::size_t size = 4 + nonceSize;
    using Datagram = std::array<std::uint8_t, size>;

    // "QK5Q" and the nonce; throws VarnoError "Invalid discovery nonce." unless it has 16 bytes.
    static Datagram query(std::span<const std::uint8_t> nonce);

    // The answer to a query: "QK5A" and the query's nonce; none for anything but a 20-byte query.
    static std::optional<Datagram> response(std::span<const std::uint8_t> datagram);

    // Whether an answer belongs to the current query on this link: a 16-byte nonce, a 20-byte
    // "QK5A" datagram carrying it, and a link-local source of the link's family other than the
    // link's own (link-local) address.
    static bool accepts(std::span<const std::uint8_t> datagram, std::span<const std::uint8_t> nonce,
                        std::string_view source, const WiredAddress& link);
};

}  // namespace morvane::link

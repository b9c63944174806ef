#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvane::link {

// Rules over numeric address text that tell a cable link's self-assigned addresses apart.
struct CableAddress {
    static bool isIPv6(std::string_view text);
    static bool isLinkLocal(std::string_view text);
    static bool sameFamily(std::string_view a, std::string_view b);
    // IPv4 169.254.1.0 ... 169.254.254.255 (leading zeros allowed).
    static bool isIPv4LinkLocal(std::string_view text);
};

// One cable link: the interface, the link's own address on it and the interface's index.
struct WiredAddress {
    std::string interface;
    std::string address;
    std::uint32_t interfaceIndex = 0;

    WiredAddress() = default;
    // Without an index, the index is looked up from the name (0 when the name is unknown).
    WiredAddress(std::string interface, std::string address,
                 std::optional<std::uint32_t> interfaceIndex = std::nullopt);

    // interface/index/address: the key of every per-link table.
    std::string id() const;
    // interface — address
    std::string label() const;

    friend bool operator==(const WiredAddress& a, const WiredAddress& b) { return a.id() == b.id(); }
};

}  // namespace morvane::link

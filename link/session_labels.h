#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace morvane::link {

// The fixed texts that both ends of a session mix into their keys and packets. They never travel;
// a Host speaks to this Viewer only when it holds exactly the same texts.
struct SessionLabels {
    // HKDF info of a direction key: this prefix followed immediately by the direction's label.
    static constexpr std::string_view keyDerivationPrefix = "Morvane/9 keys";
    // The direction of the packets that the Viewer sends.
    static constexpr std::string_view viewerDirection = "viewer to host";
    // The direction of the packets that the Host sends.
    static constexpr std::string_view hostDirection = "host to viewer";
    // HKDF info that turns an X25519 shared secret into the session secret.
    static constexpr std::string_view pairing = "Morvane/9 automatic pairing v1";
    // Additional authenticated data of a session packet: this label, then the packet's counter.
    static constexpr std::string_view packetAdditionalData = "MV-sess";

    static std::span<const std::uint8_t> bytes(std::string_view text) {
        return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
    }
};

static_assert(SessionLabels::keyDerivationPrefix.size() == 14);
static_assert(SessionLabels::viewerDirection.size() == 14);
static_assert(SessionLabels::hostDirection.size() == 14);
static_assert(SessionLabels::viewerDirection != SessionLabels::hostDirection);
static_assert(SessionLabels::pairing.size() == 30);
static_assert(SessionLabels::packetAdditionalData.size() == 7);

}  // namespace morvane::link

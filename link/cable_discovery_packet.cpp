/*
 * Builds queries and answers from one fixed layout and decides whether an answer counts.
 * response() serves the answering side and yields nothing for malformed input, while query()
 * throws on a wrong nonce size; accepts() is the querying side's check of what comes back.
 */
#include "link/cable_discovery_packet.h"

#include "link/varno_error.h"

#include <algorithm>
#include <cstring>

namespace morvane::link {

namespace {

constexpr std::uint8_t queryMagic[4] = {'Q', 'K', '5', 'Q'};
constexpr std::uint8_t answerMagic[4] = {'Q', 'K', '5', 'A'};

bool startsWith(std::span<const std::uint8_t> datagram, const std::uint8_t (&magic)[4]) {
    return datagram.size() >= 4 && std::memcmp(datagram.data(), magic, 4) == 0;
}

CableDiscoveryPacket::Datagram make(const std::uint8_t (&magic)[4], std::span<const std::uint8_t> nonce) {
    CableDiscoveryPacket::Datagram datagram{};
    std::copy(std::begin(magic), std::end(magic), datagram.begin());
    // The nonce must have 16 bytes, since nothing here bounds the copy: 4 + 16 fills the 20-byte
    // array. Both callers check the size first.
    std::copy(nonce.begin(), nonce.end(), datagram.begin() + 4);
    return datagram;
}

}  // namespace

CableDiscoveryPacket::Datagram CableDiscoveryPacket::query(std::span<const std::uint8_t> nonce) {
    if (nonce.size() != nonceSize) throw VarnoError("Invalid discovery nonce.");
    return make(queryMagic, nonce);
}

std::optional<CableDiscoveryPacket::Datagram> CableDiscoveryPacket::response(
    std::span<const std::uint8_t> datagram) {
    if (datagram.size() != size || !startsWith(datagram, queryMagic)) return std::nullopt;
    return make(answerMagic, datagram.subspan(4));
}

bool CableDiscoveryPacket::accepts(std::span<const std::uint8_t> datagram,
                                   std::span<const std::uint8_t> nonce, std::string_view source,
                                   const WiredAddress& link) {
    if (nonce.size() != nonceSize || datagram.size() != size || !startsWith(datagram, answerMagic))
        return false;
    // Sizes are settled above, so this reads bytes 4 to 19 and no further.
    if (!std::equal(nonce.begin(), nonce.end(), datagram.begin() + 4)) return false;
    return CableAddress::isLinkLocal(source) && CableAddress::isLinkLocal(link.address) &&
           CableAddress::sameFamily(source, link.address) && source != link.address;
}

}  // namespace morvane::link

/*
 * Classifies numeric address text without any name lookup, and gives a cable link its key and
 * display text. IPv4 is scanned by hand, while IPv6 goes to inet_pton after a check for unwanted
 * characters.
 */
#include "link/cable_address.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <array>

namespace morvane::link {

namespace {

bool hasScopeOrBrackets(std::string_view text) {
    return text.find_first_of("%[]") != std::string_view::npos;
}

std::optional<std::array<unsigned char, 16>> parseIPv6(std::string_view text) {
    if (hasScopeOrBrackets(text)) return std::nullopt;
    std::string copy(text);
    // A NUL inside the text would end the C string early, and inet_pton would judge only the part
    // before it.
    if (copy.find('\0') != std::string::npos) return std::nullopt;
    std::array<unsigned char, 16> bytes{};
    if (inet_pton(AF_INET6, copy.c_str(), bytes.data()) != 1) return std::nullopt;
    return bytes;
}

}  // namespace

bool CableAddress::isIPv4LinkLocal(std::string_view text) {
    int values[4];
    int part = 0;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find('.', start);
        std::string_view piece = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
        // Stops a fifth piece before it is stored past the array; an empty piece comes from a
        // doubled, leading or trailing dot.
        if (part >= 4 || piece.empty()) return false;
        int value = 0;
        for (char c : piece) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
            // Tested after each digit, so a long piece cannot overflow the int.
            if (value > 255) return false;
        }
        values[part++] = value;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return part == 4 && values[0] == 169 && values[1] == 254 && values[2] >= 1 && values[2] <= 254;
}

bool CableAddress::isIPv6(std::string_view text) {
    return parseIPv6(text).has_value();
}

bool CableAddress::isLinkLocal(std::string_view text) {
    if (isIPv4LinkLocal(text)) return true;
    auto bytes = parseIPv6(text);
    // The mask keeps the top two bits of the second byte, so fe80 to febf pass: 0xBF & 0xC0 is
    // 0x80.
    return bytes && (*bytes)[0] == 0xFE && ((*bytes)[1] & 0xC0) == 0x80;
}

bool CableAddress::sameFamily(std::string_view a, std::string_view b) {
    return isIPv6(a) == isIPv6(b);
}

WiredAddress::WiredAddress(std::string interface, std::string address,
                           std::optional<std::uint32_t> interfaceIndex)
    : interface(std::move(interface)), address(std::move(address)) {
    // `this->` matters here: the plain name means the parameter, which has already been moved
    // from.
    this->interfaceIndex = interfaceIndex ? *interfaceIndex : if_nametoindex(this->interface.c_str());
}

std::string WiredAddress::id() const {
    return interface + "/" + std::to_string(interfaceIndex) + "/" + address;
}

std::string WiredAddress::label() const {
    return interface + " \u2014 " + address;
}

}  // namespace morvane::link

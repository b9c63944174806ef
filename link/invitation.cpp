/*
 * Reads and writes the pairing text. Parsing runs in stages: white space is trimmed off, the
 * length is limited, the URL is split into host and path, and the path after its slash is read as
 * hexadecimal. The constructor then has the last word on address and key length, so an invitation
 * built from parts meets the same test as a pasted one. The order matters: percentDecoded() needs
 * text that isURICharacters() has already accepted.
 */
#include "link/invitation.h"

#include "link/cable_address.h"
#include "link/hex_text.h"
#include "link/varno_error.h"

#include <array>
#include <optional>

namespace morvane::link {

namespace {

constexpr const char* scheme = "morvane";
constexpr const char* pasteRefusal = "Paste the full invitation copied from the iMac.";
constexpr const char* addressRefusal = "Select the iMac's 169.254.x.x cable address.";

[[noreturn]] void refusePaste() {
    throw VarnoError(pasteRefusal);
}

// Length of the white space (ASCII and the other Unicode white-space characters, in UTF-8) that
// starts at `at`, or 0.
std::size_t whiteSpaceAt(std::string_view text, std::size_t at) {
    // `at` must be below text.size(), which both loops in trimmed() guarantee.
    unsigned char c = static_cast<unsigned char>(text[at]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    static constexpr std::array<std::string_view, 8> wide = {"\u0085", "\u00A0", "\u1680", "\u2028",
                                                             "\u2029", "\u202F", "\u205F", "\u3000"};
    std::string_view rest = text.substr(at);
    for (std::string_view space : wide) {
        if (rest.starts_with(space)) return space.size();
    }
    // U+2000 ... U+200A: E2 80 80 ... E2 80 8A.
    if (rest.size() >= 3 && static_cast<unsigned char>(rest[0]) == 0xE2 &&
        static_cast<unsigned char>(rest[1]) == 0x80 && static_cast<unsigned char>(rest[2]) <= 0x8A) {
        return 3;
    }
    return 0;
}

std::string_view trimmed(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t width = whiteSpaceAt(text, start);
        if (width == 0) break;
        start += width;
    }
    text.remove_prefix(start);
    // Trailing white space: find the end of the last character that is not white space.
    std::size_t end = 0;
    // Scans forward because a UTF-8 width is read from the first byte. For "ab c" followed by two
    // spaces, end becomes 1, then 2, passes over the inner space, becomes 4 and stays there. The
    // later bytes of a longer character count as non-space, since no listed sequence begins with a
    // continuation byte.
    for (std::size_t at = 0; at < text.size();) {
        std::size_t width = whiteSpaceAt(text, at);
        if (width == 0) {
            ++at;
            end = at;
        } else {
            at += width;
        }
    }
    return text.substr(0, end);
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Every character is one a URI may carry, and every "%" starts an escape of two hex digits.
bool isURICharacters(std::string_view text) {
    static constexpr std::string_view allowed = "-._~:/?#[]@!$&'()*+,;=";
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            // With i = 0, "%41" passes (2 < 3) and "%4" fails (2 >= 2).
            if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) return false;
            i += 2;
        } else if (!isAlpha(c) && !(c >= '0' && c <= '9') && allowed.find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

std::string percentDecoded(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            // The result is dereferenced untested because parseURL() has already checked that two
            // hex digits follow each "%".
            auto bytes = bytesFromHex(text.substr(i + 1, 2));
            result.push_back(static_cast<char>((*bytes)[0]));
            i += 2;
        } else {
            result.push_back(text[i]);
        }
    }
    return result;
}

struct InvitationURL {
    std::string host;
    std::string path;
};

// The parts of "scheme://host/path" that an invitation may carry; none when the text is not such a
// URL or carries a user, a port, a query or a fragment.
std::optional<InvitationURL> parseURL(std::string_view text) {
    if (!isURICharacters(text)) return std::nullopt;
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !isAlpha(text[0])) return std::nullopt;
    std::string_view schemeText = text.substr(0, colon);
    for (char c : schemeText) {
        if (!isAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    if (schemeText != scheme) return std::nullopt;
    std::string_view rest = text.substr(colon + 1);
    if (rest.find_first_of("?#") != std::string_view::npos) return std::nullopt;
    if (!rest.starts_with("//")) return std::nullopt;
    rest.remove_prefix(2);
    std::size_t slash = rest.find('/');
    // Without a slash the count is npos and the whole rest becomes the authority.
    std::string_view authority = rest.substr(0, slash);
    std::string_view path = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    if (authority.find('@') != std::string_view::npos) return std::nullopt;
    std::string_view host = authority;
    if (host.starts_with("[")) {
        std::size_t close = host.find(']');
        if (close == std::string_view::npos || close + 1 != host.size()) return std::nullopt;
        // For "[fe80::1]" close is 8, and seven characters from position 1 leave "fe80::1".
        host = host.substr(1, close - 1);
    } else if (host.find_first_of(":[]") != std::string_view::npos) {
        return std::nullopt;
    }
    if (path.find_first_of("[]") != std::string_view::npos) return std::nullopt;
    if (host.empty()) return std::nullopt;
    // Decoded only after the split, so an escaped "%2F" in the host cannot move the boundary to
    // the path.
    return InvitationURL{percentDecoded(host), percentDecoded(path)};
}

}  // namespace

Invitation::Invitation(std::string address, std::vector<std::uint8_t> key)
    : address_(std::move(address)), key_(std::move(key)) {
    // Tests the members, since the parameters have been moved from.
    if (!isLinkLocal(address_) || key_.size() != keySize) throw VarnoError(addressRefusal);
}

Invitation Invitation::parse(std::string_view text) {
    std::string_view candidate = trimmed(text);
    // A full invitation needs at most 90 bytes: 10 for the scheme and "://", 15 for the address,
    // one slash and 64 digits.
    if (candidate.size() > maximumTextBytes) refusePaste();
    auto url = parseURL(candidate);
    if (!url) refusePaste();
    std::string_view path = url->path;
    if (!path.empty()) path.remove_prefix(1);
    // 63 digits give no key and the paste refusal. 62 digits give 31 bytes and an empty path gives
    // 0 bytes, which the constructor answers with the address refusal.
    auto key = bytesFromHex(path);
    if (!key) refusePaste();
    return Invitation(std::move(url->host), std::move(*key));
}

bool Invitation::isLinkLocal(std::string_view address) {
    return CableAddress::isIPv4LinkLocal(address);
}

std::string Invitation::text() const {
    return std::string(scheme) + "://" + address_ + "/" + hexString(key_);
}

}  // namespace morvane::link

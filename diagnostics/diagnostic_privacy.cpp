/*
 * Redacts text in a fixed series of passes, each working on what the one before it left. The first
 * passes work on the UTF-8 bytes: they drop "inet6 " lines, shorten the home folder and look for
 * IPv6 addresses, with inet_pton deciding what counts as one. The text then becomes a single ICU
 * string, on which regular expressions replace hardware addresses, IPv4 addresses, identifiers and
 * aliases. The order of the passes matters, because some patterns also match inside an IPv6
 * address.
 */
#include "diagnostics/diagnostic_privacy.h"

#include "platform/settings/folders.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace morvane::diagnostics {

namespace {

std::string withoutIPv6Lines(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    bool first = true;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find('\n', start);
        std::string_view line =
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (line.find("inet6 ") == std::string_view::npos) {
            // The line break goes before every kept line but the first, so a dropped line takes
            // its own break with it: "a\ninet6 x\nb" becomes "a\nb". A final line break survives,
            // because the empty piece after it counts as a kept line.
            if (!first) kept += '\n';
            kept += line;
            first = false;
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return kept;
}

bool isAddressCharacter(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
}

bool isWordCharacter(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Link-local addresses (fe80::/10) are the cable's; the unspecified and loopback addresses say
// nothing about the machine.
bool isKeptIPv6(const in6_addr& address) {
    // The mask tests the top two bits of the second byte, so fe80 to febf pass and fec0 does not.
    if (address.s6_addr[0] == 0xfe && (address.s6_addr[1] & 0xc0) == 0x80) return true;
    static constexpr unsigned char loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static constexpr unsigned char unspecified[16] = {};
    return std::memcmp(address.s6_addr, loopback, 16) == 0 ||
           std::memcmp(address.s6_addr, unspecified, 16) == 0;
}

// The length of the IPv6 address at the start of `run`, or 0. A run may end in a point or colon
// that belongs to the sentence around it ("... 2001:db8::1." or "2001:db8::1: refused").
std::size_t ipv6Length(std::string_view run, bool& kept) {
    // The longest candidate is tried first, because a colon at the end can belong to the address,
    // as in "2001:db8::". "2001:db8::1:" does not parse, loses its last colon and then gives
    // length 11.
    while (!run.empty()) {
        // INET6_ADDRSTRLEN includes the terminating zero, so a run must be strictly shorter. The
        // zero-filled buffer supplies the terminator that inet_pton needs.
        if (run.size() < INET6_ADDRSTRLEN) {
            char text[INET6_ADDRSTRLEN] = {};
            std::memcpy(text, run.data(), run.size());
            in6_addr address{};
            if (inet_pton(AF_INET6, text, &address) == 1) {
                kept = isKeptIPv6(address);
                return run.size();
            }
        }
        if (run.back() != '.' && run.back() != ':') return 0;
        run.remove_suffix(1);
    }
    return 0;
}

// Every IPv6 address that stands as a word of its own ("remote 2001:db8::20", "group ff05::100",
// "[2001:db8::1]:443", "2001:db8::1/64") is replaced, wherever it stands.
std::string withIPv6AddressesReplaced(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    std::size_t position = 0;
    while (position < text.size()) {
        // A run may not begin inside a word. In "via:2001:db8::1" the "a" follows a letter and the
        // first colon follows the "a", so both are copied as they are and the run begins at
        // "2001".
        if (!isAddressCharacter(text[position]) || (position > 0 && isWordCharacter(text[position - 1]))) {
            result += text[position++];
            continue;
        }
        std::size_t end = position;
        while (end < text.size() && isAddressCharacter(text[end]))
            ++end;
        std::string_view run = text.substr(position, end - position);
        bool kept = false;
        // Even the shortest address, "::", has two colons, so words such as "add" and times such
        // as "12:30" never reach the parser. A six-group hardware address does, but it does not
        // parse as IPv6 and is left for the later pattern.
        std::size_t length = std::count(run.begin(), run.end(), ':') >= 2 ? ipv6Length(run, kept) : 0;
        // Looks at the character just after the address, so "2001:db8::1g" is left alone. After a
        // shortened match that character is a point or a colon, which passes.
        bool standsAlone = position + length >= text.size() || !isWordCharacter(text[position + length]);
        if (length > 0 && standsAlone && !kept) {
            result += DiagnosticPrivacy::networkReplacement;
            // Puts back the punctuation that ipv6Length cut off, so the sentence around the
            // address stays intact.
            result += run.substr(length);
        } else {
            result += run;
        }
        position = end;
    }
    return result;
}

std::string withHomeReplaced(std::string text, std::string_view home) {
    // With the slashes gone, a match leaves the separator in the text: for the home "/home/u/",
    // "/home/u/x" becomes "~/x". A home of "/" shrinks to nothing and is caught by the next check,
    // which also keeps the search below from matching an empty string without end.
    while (!home.empty() && home.back() == '/')
        home.remove_suffix(1);
    if (home.empty()) return text;
    std::string replaced;
    replaced.reserve(text.size());
    std::size_t start = 0;
    while (true) {
        std::size_t found = text.find(home, start);
        if (found == std::string::npos) break;
        replaced.append(text, start, found - start);
        replaced += '~';
        start = found + home.size();
    }
    replaced.append(text, start, std::string::npos);
    return replaced;
}

std::unique_ptr<icu::RegexPattern> compile(std::string_view pattern) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError where{};
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size()))),
        0, where, status));
    if (U_FAILURE(status)) return nullptr;
    return compiled;
}

icu::UnicodeString unicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

// The replacement follows ICU's syntax, in which $1 puts the first captured group back: "portid
// 0a1b" becomes "portid [identifier omitted]".
void replaceAll(icu::UnicodeString& text, std::string_view patternText, std::string_view replacement) {
    auto pattern = compile(patternText);
    if (!pattern) return;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
    if (U_FAILURE(status)) return;
    // The matcher refers to `text` while it works, so the result is built in a separate string and
    // assigned only after success.
    icu::UnicodeString result = matcher->replaceAll(unicode(replacement), status);
    if (U_SUCCESS(status)) text = result;
}

void replaceHardwareAddresses(icu::UnicodeString& text) {
    replaceAll(text, DiagnosticPrivacy::hardwarePattern, DiagnosticPrivacy::hardwareReplacement);
}

// Some matches must stay, which a plain replaceAll cannot express, so this pass filters them one
// by one.
void replaceNetworkAddresses(icu::UnicodeString& text) {
    auto pattern = compile(DiagnosticPrivacy::networkPattern);
    if (!pattern) return;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
    if (U_FAILURE(status)) return;
    // All positions are collected before the first edit, since the matcher reads `text` in place
    // and must not see it change.
    std::vector<std::pair<int32_t, int32_t>> matches;
    while (matcher->find(status) && U_SUCCESS(status)) {
        int32_t start = matcher->start(status);
        int32_t end = matcher->end(status);
        if (U_FAILURE(status)) return;
        matches.emplace_back(start, end);
    }
    // Backwards, so the positions of the matches not yet handled stay valid.
    const icu::UnicodeString cable = unicode("169.254.");
    const icu::UnicodeString loopback = unicode("127.");
    const icu::UnicodeString replacement = unicode(DiagnosticPrivacy::networkReplacement);
    for (auto match = matches.rbegin(); match != matches.rend(); ++match) {
        auto [start, end] = *match;
        if (start < 0 || end > text.length() || start > end) continue;
        icu::UnicodeString found(text, start, end - start);
        if (found.startsWith(cable) || found.startsWith(loopback)) continue;
        text.replace(start, end - start, replacement);
    }
}

}  // namespace

std::string DiagnosticPrivacy::redact(std::string_view text) {
    return redact(text, platform::settings::homeFolder().string());
}

std::string DiagnosticPrivacy::redact(std::string_view text, std::string_view homeFolder) {
    // IPv6 addresses must go before the patterns run. In "2001:db8:1:2:3:4:5:6" the hardware
    // pattern would take "1:2:3:4:5:6" and leave the prefix standing, and the IPv4 pattern would
    // do the same to an address with a dotted tail.
    std::string plain = withIPv6AddressesReplaced(withHomeReplaced(withoutIPv6Lines(text), homeFolder));
    icu::UnicodeString working = unicode(plain);
    replaceHardwareAddresses(working);
    replaceNetworkAddresses(working);
    replaceAll(working, DiagnosticPrivacy::identifierPattern, DiagnosticPrivacy::identifierReplacement);
    replaceAll(working, DiagnosticPrivacy::aliasPattern, DiagnosticPrivacy::aliasReplacement);
    std::string result;
    working.toUTF8String(result);
    return result;
}

}  // namespace morvane::diagnostics

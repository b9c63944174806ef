#include "diagnostics/diagnostic_privacy.h"

#include "platform/settings/folders.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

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
            if (!first) kept += '\n';
            kept += line;
            first = false;
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return kept;
}

std::string withHomeReplaced(std::string text, std::string_view home) {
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

void replaceHardwareAddresses(icu::UnicodeString& text) {
    auto pattern = compile(DiagnosticPrivacy::hardwarePattern);
    if (!pattern) return;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
    if (U_FAILURE(status)) return;
    icu::UnicodeString result = matcher->replaceAll(unicode(DiagnosticPrivacy::hardwareReplacement), status);
    if (U_SUCCESS(status)) text = result;
}

void replaceNetworkAddresses(icu::UnicodeString& text) {
    auto pattern = compile(DiagnosticPrivacy::networkPattern);
    if (!pattern) return;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
    if (U_FAILURE(status)) return;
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
    std::string plain = withHomeReplaced(withoutIPv6Lines(text), homeFolder);
    icu::UnicodeString working = unicode(plain);
    replaceHardwareAddresses(working);
    replaceNetworkAddresses(working);
    std::string result;
    working.toUTF8String(result);
    return result;
}

}  // namespace morvane::diagnostics

#include "diagnostics/text_prefix.h"

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>

namespace morvane::diagnostics {

namespace {

// Where ICU cannot give character boundaries, cut between code points at least.
std::size_t codePointBoundary(std::string_view text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t position = 0; position < text.size(); ++position) {
        bool lead = (static_cast<unsigned char>(text[position]) & 0xC0) != 0x80;
        if (!lead) continue;
        if (seen == count) return position;
        ++seen;
    }
    return text.size();
}

struct UTextCloser {
    void operator()(UText* text) const { utext_close(text); }
};

}  // namespace

std::string TextPrefix::characters(std::string_view text, std::size_t count) {
    // Every character takes at least one byte.
    if (text.size() <= count) return std::string(text);

    // The break iterator counts in 32-bit offsets; no caller's text comes near that size.
    std::string_view scanned = text.substr(0, std::min<std::size_t>(text.size(), INT32_MAX));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UText, UTextCloser> utext(
        utext_openUTF8(nullptr, scanned.data(), static_cast<std::int64_t>(scanned.size()), &status));
    std::unique_ptr<icu::BreakIterator> boundaries(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !utext || !boundaries) {
        return std::string(text.substr(0, codePointBoundary(text, count)));
    }
    boundaries->setText(utext.get(), status);
    if (U_FAILURE(status)) return std::string(text.substr(0, codePointBoundary(text, count)));

    // UText over UTF-8 reports boundaries as byte offsets into the original text.
    std::int32_t position = boundaries->first();
    for (std::size_t seen = 0; seen < count; ++seen) {
        std::int32_t next = boundaries->next();
        if (next == icu::BreakIterator::DONE) return std::string(scanned);
        position = next;
    }
    return std::string(text.substr(0, static_cast<std::size_t>(position)));
}

}  // namespace morvane::diagnostics

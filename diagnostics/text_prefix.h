#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace morvane::diagnostics {

// Cuts caller-supplied texts to a number of user-perceived characters (grapheme clusters), so a
// cut never splits a letter from its accent or an emoji sequence.
struct TextPrefix {
    // The first `count` characters of the UTF-8 text, or the whole text when it is shorter.
    static std::string characters(std::string_view text, std::size_t count);
};

}  // namespace morvane::diagnostics

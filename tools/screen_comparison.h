#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace morvane::tools {

// A picture of B, G, R, A bytes (rows of width x 4 bytes).
struct BgraPicture {
    std::span<const std::uint8_t> bytes;
    std::int64_t width = 0;
    std::int64_t height = 0;
};

// Compares a grab of the screen with the picture the Host sent, which the Viewer shows centred at
// its own size (black bands fill the rest): empty when every colour byte of the picture's part of
// the screen lies within `tolerance` of the picture's, otherwise a sentence that says what
// differs: how many pixels, the largest difference, the first such pixel and both its colours.
// Alpha is not compared. A picture larger than the screen, or bytes that do not match a size,
// are said so too.
std::string screenDifference(const BgraPicture& screen, const BgraPicture& picture, int tolerance);

}  // namespace morvane::tools

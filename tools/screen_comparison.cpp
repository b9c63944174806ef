/*
 * Checks a screen grab against the picture expected in its centre and puts the outcome into words.
 * Sizes are checked first, because the pixel loop computes its offsets from them without further
 * bounds checks. One pass then counts the differing pixels and remembers the first and the largest
 * difference, from which the sentence is built.
 */
#include "tools/screen_comparison.h"

#include <algorithm>
#include <cstdlib>

namespace morvane::tools {

namespace {

// Rows must be packed without padding, and empty pictures are refused.
bool holdsItsSize(const BgraPicture& picture) {
    return picture.width > 0 && picture.height > 0 &&
           picture.bytes.size() == static_cast<std::size_t>(picture.width * picture.height * 4);
}

std::string colourOf(const std::uint8_t* pixel) {
    return "R " + std::to_string(pixel[2]) + ", G " + std::to_string(pixel[1]) + ", B " +
           std::to_string(pixel[0]);
}

}  // namespace

std::string screenDifference(const BgraPicture& screen, const BgraPicture& picture, int tolerance) {
    if (!holdsItsSize(screen))
        return "the screen grab is not " + std::to_string(screen.width) + " x " +
               std::to_string(screen.height) + " pixels";
    if (!holdsItsSize(picture))
        return "the Host's picture is not " + std::to_string(picture.width) + " x " +
               std::to_string(picture.height) + " pixels";
    // Keeps the margins below from going negative.
    if (picture.width > screen.width || picture.height > screen.height)
        return "the Host's picture (" + std::to_string(picture.width) + " x " +
               std::to_string(picture.height) + ") is larger than the screen";
    // A 1280 x 720 picture on a 1920 x 1080 screen starts at 320, 180. With an odd remainder the
    // division rounds down, so the extra column or row lies to the right or below.
    const std::int64_t left = (screen.width - picture.width) / 2;
    const std::int64_t top = (screen.height - picture.height) / 2;
    std::int64_t differing = 0, firstX = 0, firstY = 0;
    int largest = 0;
    for (std::int64_t y = 0; y < picture.height; ++y)
        for (std::int64_t x = 0; x < picture.width; ++x) {
            const std::uint8_t* wanted = picture.bytes.data() + (y * picture.width + x) * 4;
            const std::uint8_t* shown = screen.bytes.data() + ((y + top) * screen.width + x + left) * 4;
            // A pixel is judged by its worst channel, not by the sum: at tolerance 3, blue and
            // green each off by 3 still pass, while one channel off by 4 fails.
            int difference = 0;
            for (int channel = 0; channel < 3; ++channel)
                difference = std::max(difference, std::abs(int(shown[channel]) - int(wanted[channel])));
            if (difference <= tolerance) continue;
            // The scan runs row by row, so the first is the leftmost pixel of the topmost
            // differing row.
            if (differing++ == 0) firstX = x, firstY = y;
            largest = std::max(largest, difference);
        }
    if (differing == 0) return {};
    const std::uint8_t* wanted = picture.bytes.data() + (firstY * picture.width + firstX) * 4;
    const std::uint8_t* shown = screen.bytes.data() + ((firstY + top) * screen.width + firstX + left) * 4;
    return std::to_string(differing) + " of " + std::to_string(picture.width * picture.height) +
           " pixels differ by more than " + std::to_string(tolerance) + " (at most by " +
           std::to_string(largest) + "); the first at " + std::to_string(firstX) + ", " +
           std::to_string(firstY) + " of the picture shows " + colourOf(shown) + " where the Host sent " +
           colourOf(wanted);
}

}  // namespace morvane::tools

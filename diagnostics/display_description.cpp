/*
 * Builds the report's display text from a DisplayInventory: the desktop's screens first, then the
 * displays the system has online. The two lists are fetched separately and are not matched with
 * each other. Values that may have a fraction go through `decimal`, which keeps the text
 * independent of the locale.
 */
#include "diagnostics/display_description.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace morvane::diagnostics {

namespace {

constexpr std::string_view times = " \u00D7 ";

std::string screenLine(std::size_t position, const ScreenInfo& screen, DisplayInventory& inventory) {
    // A screen without a number, or whose mode cannot be read, keeps these zeros and is still
    // listed, with sizes of 0 and "0.0 Hz".
    DisplayMode mode;
    if (screen.displayNumber) {
        if (auto current = inventory.currentMode(*screen.displayNumber)) mode = *current;
    }
    std::string line = "Display " + std::to_string(position) + ": ";
    line +=
        std::to_string(mode.pixelWidth) + std::string(times) + std::to_string(mode.pixelHeight) + " pixels; ";
    line += std::to_string(mode.width) + std::string(times) + std::to_string(mode.height) + " logical; ";
    line += DisplayDescription::decimal(mode.refreshRate) + " Hz; backing scale ";
    line += DisplayDescription::decimal(screen.backingScaleFactor);
    return line;
}

std::string identifierLine(const OnlineDisplay& display) {
    const auto& b = display.bounds;
    return "Display ID " + std::to_string(display.id) + ": built-in " + (display.builtIn ? "1" : "0") +
           "; mirrors " + std::to_string(display.mirrors) + "; bounds (" + DisplayDescription::decimal(b.x) +
           ", " + DisplayDescription::decimal(b.y) + ", " + DisplayDescription::decimal(b.width) + ", " +
           DisplayDescription::decimal(b.height) + ")";
}

}  // namespace

std::string DisplayDescription::decimal(double value) {
    char buffer[64];
    const double magnitude = std::fabs(value);
    // Very large and very small values read better with an exponent, as the platform writes them.
    if (std::isfinite(value) && value != 0 && (magnitude < 1e-4 || magnitude >= 1e16)) {
        // This form gets no ".0": 1e16 comes out as "1e+16".
        auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
        return std::string(buffer, result.ptr);
    }
    // What is left is zero, not finite, or between 1e-4 and 1e16 in magnitude, so the fixed form
    // fits the buffer; 1e300 would need 301 digits.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    std::string text(buffer, result.ptr);
    // Whole numbers come out without a point, so "60" becomes "60.0" while "59.94" stays.
    // Infinities and NaN have no point either and must not get the suffix.
    if (std::isfinite(value) && text.find('.') == std::string::npos) text += ".0";
    return text;
}

std::string DisplayDescription::text(DisplayInventory* inventory) {
    std::string text;
    if (inventory == nullptr) return text;
    auto screens = inventory->screens();
    for (std::size_t i = 0; i < screens.size(); ++i) {
        if (i > 0) text += '\n';
        text += screenLine(i + 1, screens[i], *inventory);
    }
    if (auto online = inventory->onlineDisplays(maximumOnlineDisplays)) {
        // The cap is applied here as well, so the report keeps to its limit even if an inventory
        // returns more than it was asked for.
        std::size_t count = std::min(online->size(), maximumOnlineDisplays);
        std::string lines;
        for (std::size_t i = 0; i < count; ++i) {
            if (i > 0) lines += '\n';
            lines += identifierLine((*online)[i]);
        }
        text += '\n';
        text += lines;
    }
    return text;
}

}  // namespace morvane::diagnostics

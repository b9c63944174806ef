/*
 * Converts between numbers and the stored text, on top of the text and setText that a concrete
 * store supplies.
 */
#include "platform/settings/user_defaults.h"

#include <charconv>
#include <cmath>

namespace morvane::platform::settings {

std::optional<double> UserDefaults::doubleValue(const std::string& key) const {
    std::optional<std::string> stored = text(key);
    if (!stored || stored->empty()) return std::nullopt;
    const char* begin = stored->data();
    const char* end = begin + stored->size();
    double value = 0;
    auto [stop, error] = std::from_chars(begin, end, value);
    // Rejects text that is only partly a number, such as "0.5x", where parsing stops before the
    // end, and "inf", which parses but is not finite.
    if (error != std::errc{} || stop != end || !std::isfinite(value)) return std::nullopt;
    return value;
}

void UserDefaults::setDouble(const std::string& key, double value) {
    char buffer[64];
    auto [stop, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (error != std::errc{}) return;  // cannot happen: 64 bytes hold any double
    setText(key, std::string(buffer, stop));
}

}  // namespace morvane::platform::settings

/*
 * Packs a backlight level into two bytes of thousandths and unpacks it again, refusing values
 * beyond full.
 */
#include "link/brightness_message.h"

#include "link/big_endian.h"

#include <algorithm>
#include <cmath>

namespace morvane::link {

std::array<std::uint8_t, 2> BrightnessMessage::data(double level) {
    std::uint16_t value = 0;
    if (std::isfinite(level) && level > 0) {
        // Capping before scaling keeps the product within 1000, so it fits 16 bits; 0.4567 becomes
        // 456.7 and is sent as 457.
        value = static_cast<std::uint16_t>(std::round(std::min(level, 1.0) * 1000));
    }
    std::array<std::uint8_t, 2> bytes{};
    writeBigEndian16(bytes.data(), value);
    return bytes;
}

std::optional<double> BrightnessMessage::level(std::span<const std::uint8_t> payload) {
    if (payload.size() != 2) return std::nullopt;
    const unsigned value = readBigEndian16(payload.data());
    if (value > 1000) return std::nullopt;
    return value / 1000.0;
}

}  // namespace morvane::link

#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace morvane::link {

// The payload of a brightness message: the backlight level as a big-endian 16-bit count of
// thousandths, 0 (dark) to 1000 (full).
struct BrightnessMessage {
    BrightnessMessage() = delete;

    // A level that is not a finite number above 0 gives 0; levels above 1 give 1000.
    static std::array<std::uint8_t, 2> data(double level);
    // Exactly 2 bytes holding at most 1000, as a level 0...1; anything else gives none.
    static std::optional<double> level(std::span<const std::uint8_t> payload);
};

}  // namespace morvane::link

/*
 * Converts a pointer position between doubles and a six-byte form with 65536 steps per axis, so a
 * round trip can move a coordinate by up to half a step.
 */
#include "link/cursor_position.h"

#include "link/big_endian.h"

#include <algorithm>
#include <cmath>

namespace morvane::link {

namespace {

double unitInterval(double value) {
    return std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0;
}

void putCoordinate(std::uint8_t* out, double value) {
    // Stored coordinates lie within 0 to 1, so the cast cannot overflow. A value of 0.5 gives
    // 32767.5, which rounds to 32768.
    writeBigEndian16(out, static_cast<std::uint16_t>(std::round(value * 65535.0)));
}

}  // namespace

CursorPosition::CursorPosition(double x, double y, bool visible)
    : x_(unitInterval(x)), y_(unitInterval(y)), visible_(visible) {}

std::array<std::uint8_t, CursorPosition::encodedSize> CursorPosition::data() const {
    std::array<std::uint8_t, encodedSize> bytes{version, static_cast<std::uint8_t>(visible_ ? 1 : 0)};
    putCoordinate(bytes.data() + 2, x_);
    putCoordinate(bytes.data() + 4, y_);
    return bytes;
}

std::optional<CursorPosition> CursorPosition::fromData(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != encodedSize || bytes[0] != version || bytes[1] > 1) return std::nullopt;
    const unsigned x = readBigEndian16(bytes.data() + 2);
    const unsigned y = readBigEndian16(bytes.data() + 4);
    // Any 16-bit value divided by 65535 is already in range, so this constructor skips the
    // clamping.
    return CursorPosition(Exact{}, x / 65535.0, y / 65535.0, bytes[1] == 1);
}

}  // namespace morvane::link

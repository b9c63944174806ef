#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace morvane::link {

// The Host's pointer: x and y as fractions of the picture's width and height (0 at the left and top
// edges, 1 at the right and bottom), always within 0 ... 1, and whether the pointer is shown.
class CursorPosition {
  public:
    static constexpr std::size_t encodedSize = 6;
    static constexpr std::uint8_t version = 1;

    // A finite coordinate is clamped into 0 ... 1; an infinite or NaN one becomes 0.
    CursorPosition(double x, double y, bool visible);

    // Version 1, visible 1 or 0, then X and Y as coordinate x 65535 rounded half away from zero,
    // unsigned big-endian 16-bit.
    std::array<std::uint8_t, encodedSize> data() const;
    // None unless exactly 6 bytes with version 1 and a visible byte of 0 or 1.
    static std::optional<CursorPosition> fromData(std::span<const std::uint8_t> bytes);

    double x() const { return x_; }
    double y() const { return y_; }
    bool visible() const { return visible_; }

    friend bool operator==(const CursorPosition&, const CursorPosition&) = default;

  private:
    struct Exact {};
    CursorPosition(Exact, double x, double y, bool visible) : x_(x), y_(y), visible_(visible) {}

    double x_;
    double y_;
    bool visible_;
};

}  // namespace morvane::link

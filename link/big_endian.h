#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace morvane::link {

// An unsigned 64-bit value as 8 bytes, most significant first.
std::array<std::uint8_t, 8> bigEndian(std::uint64_t value);

// The value of exactly 8 bytes read most significant first; none for any other length.
std::optional<std::uint64_t> uint64(std::span<const std::uint8_t> bytes);

}  // namespace morvane::link

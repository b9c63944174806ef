#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::link {

// Lowercase hexadecimal text, two digits per byte, first byte first, no separators.
std::string hexString(std::span<const std::uint8_t> bytes);

// The bytes of hexadecimal text (digits in either case, two per byte, high half first); none for an
// odd number of characters or any character that is not an ASCII hexadecimal digit. An empty text
// gives an empty byte string.
std::optional<std::vector<std::uint8_t>> bytesFromHex(std::string_view text);

}  // namespace morvane::link

#pragma once

#include <cstdint>
#include <span>

namespace morvane::platform::crypto {

// Overwrites key material with zeros in a way the compiler may not optimise away.
void secureWipe(std::span<std::uint8_t> bytes);

}  // namespace morvane::platform::crypto

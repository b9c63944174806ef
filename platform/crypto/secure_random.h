#pragma once

#include <cstdint>
#include <span>

namespace morvane::platform::crypto {

// Fills the buffer from the system's cryptographically secure random source. Callable from any
// thread; throws CryptoError when the source cannot deliver.
void randomBytes(std::span<std::uint8_t> buffer);

}  // namespace morvane::platform::crypto

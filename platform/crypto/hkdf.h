#pragma once

#include <cstdint>
#include <span>

namespace morvane::platform::crypto {

// HKDF with SHA-256 (RFC 5869), extract and expand: fills `output` (1 to 8160 bytes) from the input
// key material, the salt and the info. Throws CryptoError.
void hkdfSha256(std::span<const std::uint8_t> inputKeyMaterial, std::span<const std::uint8_t> salt,
                std::span<const std::uint8_t> info, std::span<std::uint8_t> output);

}  // namespace morvane::platform::crypto

#pragma once

#include <stdexcept>
#include <string>

namespace morvane::platform::crypto {

// A failure of the cryptographic library, carrying the library's own text. It passes through the
// session code unchanged, so the user sees what the library said.
class CryptoError : public std::runtime_error {
  public:
    explicit CryptoError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace morvane::platform::crypto

/*
 * Wipes through OPENSSL_cleanse and skips an empty span, whose pointer may be null.
 */
#include "platform/crypto/secure_wipe.h"

#include <openssl/crypto.h>

namespace morvane::platform::crypto {

void secureWipe(std::span<std::uint8_t> bytes) {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

}  // namespace morvane::platform::crypto

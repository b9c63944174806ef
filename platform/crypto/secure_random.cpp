/*
 * Fills a buffer from RAND_bytes in steps, because that call takes its length as an int.
 */
#include "platform/crypto/secure_random.h"

#include "platform/crypto/openssl_check.h"

#include <openssl/rand.h>

#include <algorithm>
#include <climits>

namespace morvane::platform::crypto {

void randomBytes(std::span<std::uint8_t> buffer) {
    while (!buffer.empty()) {
        // A 3 GiB buffer takes two steps: 2147483647 bytes, then 1073741825.
        std::size_t step = std::min<std::size_t>(buffer.size(), INT_MAX);
        check(RAND_bytes(buffer.data(), static_cast<int>(step)), "Secure random generation");
        buffer = buffer.subspan(step);
    }
}

}  // namespace morvane::platform::crypto

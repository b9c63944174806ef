/*
 * Holds the 32 bytes inside the object, so each copy has its own bytes and its own destructor
 * wipes them.
 */
#include "platform/crypto/symmetric_key.h"

#include "platform/crypto/secure_random.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <stdexcept>

namespace morvane::platform::crypto {

SymmetricKey::SymmetricKey(std::span<const std::uint8_t> bytes) {
    // Checked before the copy, which would write past the array if given 33 bytes.
    if (bytes.size() != size) throw std::invalid_argument("A symmetric key holds exactly 32 bytes.");
    std::copy(bytes.begin(), bytes.end(), bytes_.begin());
}

SymmetricKey SymmetricKey::random() {
    SymmetricKey key;
    randomBytes(key.mutableBytes());
    return key;
}

SymmetricKey& SymmetricKey::operator=(const SymmetricKey& other) {
    // The assignment replaces all 32 bytes in place, so nothing of the old key remains to be
    // wiped.
    if (this != &other) bytes_ = other.bytes_;
    return *this;
}

SymmetricKey::~SymmetricKey() {
    OPENSSL_cleanse(bytes_.data(), bytes_.size());
}

bool operator==(const SymmetricKey& a, const SymmetricKey& b) {
    return CRYPTO_memcmp(a.bytes_.data(), b.bytes_.data(), SymmetricKey::size) == 0;
}

}  // namespace morvane::platform::crypto

#pragma once

#include "platform/crypto/symmetric_key.h"

#include <array>
#include <cstdint>
#include <span>

typedef struct evp_pkey_st EVP_PKEY;

namespace morvane::platform::crypto {

// An X25519 private key (RFC 7748) with 32-byte raw public keys. The library holds the private
// bytes and wipes them when the key is released.
class X25519PrivateKey {
  public:
    static constexpr std::size_t publicKeySize = 32;
    using PublicKey = std::array<std::uint8_t, publicKeySize>;

    // A fresh key from the secure random source.
    X25519PrivateKey();
    // A key from its 32 raw private bytes (known-answer tests). Throws CryptoError.
    static X25519PrivateKey fromRaw(std::span<const std::uint8_t> privateBytes);

    X25519PrivateKey(X25519PrivateKey&& other) noexcept;
    X25519PrivateKey& operator=(X25519PrivateKey&& other) noexcept;
    X25519PrivateKey(const X25519PrivateKey&) = delete;
    X25519PrivateKey& operator=(const X25519PrivateKey&) = delete;
    ~X25519PrivateKey();

    const PublicKey& publicKey() const { return publicKey_; }

    // The shared secret with the other end's raw public key. A key that is not 32 bytes, or whose
    // agreement yields no usable secret (a point of small order gives all zeros), throws CryptoError
    // with the library's text.
    SymmetricKey sharedSecret(std::span<const std::uint8_t> peerPublicKey) const;

  private:
    explicit X25519PrivateKey(EVP_PKEY* key);
    EVP_PKEY* key_ = nullptr;
    PublicKey publicKey_{};
};

}  // namespace morvane::platform::crypto

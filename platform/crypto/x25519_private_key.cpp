/*
 * Wraps an OpenSSL X25519 key that one object owns at a time. Generated and imported keys both
 * pass through the private constructor, which takes ownership and caches the public key. Key
 * agreement then uses the held key with a temporary peer key and context.
 */
#include "platform/crypto/x25519_private_key.h"

#include "platform/crypto/openssl_check.h"

#include <openssl/evp.h>

#include <memory>
#include <utility>

namespace morvane::platform::crypto {

namespace {

struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};

// The caller owns the returned key; the delegating constructor below passes it straight to the
// constructor that takes it over.
EVP_PKEY* generate() {
    std::unique_ptr<EVP_PKEY_CTX, PkeyDeleter> context(
        check(EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr), "X25519 key generation"));
    check(EVP_PKEY_keygen_init(context.get()), "X25519 key generation");
    EVP_PKEY* key = nullptr;
    check(EVP_PKEY_keygen(context.get(), &key), "X25519 key generation");
    return key;
}

}  // namespace

X25519PrivateKey::X25519PrivateKey() : X25519PrivateKey(generate()) {}

X25519PrivateKey::X25519PrivateKey(EVP_PKEY* key) : key_(key) {
    std::size_t length = publicKey_.size();
    try {
        check(EVP_PKEY_get_raw_public_key(key_, publicKey_.data(), &length), "X25519 public key");
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the key has to be
        // freed here.
        EVP_PKEY_free(key_);
        throw;
    }
}

X25519PrivateKey X25519PrivateKey::fromRaw(std::span<const std::uint8_t> privateBytes) {
    return X25519PrivateKey(check(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, privateBytes.data(), privateBytes.size()),
        "X25519 private key"));
}

// The source is left with a null key, so only one object frees it. Its public key is copied and
// stays readable there.
X25519PrivateKey::X25519PrivateKey(X25519PrivateKey&& other) noexcept
    : key_(std::exchange(other.key_, nullptr)), publicKey_(other.publicKey_) {}

X25519PrivateKey& X25519PrivateKey::operator=(X25519PrivateKey&& other) noexcept {
    if (this != &other) {
        // The old key is released before the pointer is replaced; the self-check keeps a self-move
        // from freeing the key it still needs.
        EVP_PKEY_free(key_);
        key_ = std::exchange(other.key_, nullptr);
        publicKey_ = other.publicKey_;
    }
    return *this;
}

X25519PrivateKey::~X25519PrivateKey() {
    EVP_PKEY_free(key_);
}

SymmetricKey X25519PrivateKey::sharedSecret(std::span<const std::uint8_t> peerPublicKey) const {
    if (key_ == nullptr) fail("X25519 key agreement with a moved-from key");
    std::unique_ptr<EVP_PKEY, PkeyDeleter> peer(check(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peerPublicKey.data(), peerPublicKey.size()),
        "X25519 public key import"));
    std::unique_ptr<EVP_PKEY_CTX, PkeyDeleter> context(
        check(EVP_PKEY_CTX_new(key_, nullptr), "X25519 key agreement"));
    check(EVP_PKEY_derive_init(context.get()), "X25519 key agreement");
    check(EVP_PKEY_derive_set_peer(context.get(), peer.get()), "X25519 key agreement");
    SymmetricKey secret;
    // On input this is the room in the buffer, on return the number of bytes written.
    std::size_t length = SymmetricKey::size;
    check(EVP_PKEY_derive(context.get(), secret.mutableBytes().data(), &length), "X25519 key agreement");
    // A shorter result would leave zero bytes at the end of the secret, so it is refused.
    if (length != SymmetricKey::size) fail("X25519 key agreement");
    return secret;
}

}  // namespace morvane::platform::crypto

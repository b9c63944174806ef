#pragma once

#include "platform/crypto/symmetric_key.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace morvane::platform::crypto {

// AES-256-GCM under one key, in the combined form: 12-byte nonce, ciphertext, 16-byte tag. The
// cipher contexts keep the key schedule between calls; the library wipes them on release.
class AesGcm {
  public:
    static constexpr std::size_t nonceSize = 12;
    static constexpr std::size_t tagSize = 16;
    static constexpr std::size_t overhead = nonceSize + tagSize;

    explicit AesGcm(const SymmetricKey& key);
    AesGcm(const AesGcm&) = delete;
    AesGcm& operator=(const AesGcm&) = delete;
    ~AesGcm();

    // Seals the concatenation of `plaintext` into `combined`, which must be exactly `overhead` bytes
    // longer than the plaintext: the nonce, the ciphertext and the tag, written in one pass. The
    // plaintext may not overlap `combined`. Returns the bytes written. Throws CryptoError.
    std::size_t seal(std::span<const std::uint8_t, nonceSize> nonce,
                     std::span<const std::uint8_t> additionalData,
                     std::initializer_list<std::span<const std::uint8_t>> plaintext,
                     std::span<std::uint8_t> combined);

    // The same sealing in parts, so that the first bytes of a large box can go out while the rest is
    // still being sealed: begin with the nonce, then seal the plaintext in order, in pieces of any
    // size, each into a ciphertext of its own size, then take the tag. Nonce, ciphertexts and tag in
    // that order are the box seal() writes. Throws CryptoError; a new begin abandons a sealing left
    // unfinished.
    void beginSeal(std::span<const std::uint8_t, nonceSize> nonce,
                   std::span<const std::uint8_t> additionalData);
    void sealPart(std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> ciphertext);
    void finishSeal(std::span<std::uint8_t, tagSize> tag);

    // Opens a combined box in place: the ciphertext is replaced by the plaintext and a view of it
    // (inside `combined`, after the nonce) is returned. A box shorter than `overhead` throws
    // CryptoError, as does a failed authentication; the ciphertext bytes are then unusable.
    std::span<std::uint8_t> open(std::span<std::uint8_t> combined,
                                 std::span<const std::uint8_t> additionalData);

    // The same opening in parts, for a box whose bytes are still arriving: begin with its nonce, then
    // decrypt the ciphertext in place, in order, in pieces of any size, then check the tag. Nothing
    // decrypted may be trusted before finishOpen() has returned; it throws CryptoError for a failed
    // authentication, as open() does. A new begin abandons an opening left unfinished.
    void beginOpen(std::span<const std::uint8_t, nonceSize> nonce,
                   std::span<const std::uint8_t> additionalData);
    void openPart(std::span<std::uint8_t> ciphertext);
    void finishOpen(std::span<const std::uint8_t, tagSize> tag);

  private:
    EVP_CIPHER_CTX* context(bool encrypt);
    SymmetricKey key_;
    EVP_CIPHER_CTX* encrypting_ = nullptr;
    EVP_CIPHER_CTX* decrypting_ = nullptr;
};

}  // namespace morvane::platform::crypto

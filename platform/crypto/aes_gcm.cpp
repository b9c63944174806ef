/*
 * Encrypts and authenticates data with AES-256-GCM through OpenSSL's EVP interface, either as a
 * whole box or piece by piece. The whole-box calls are built from the piecewise ones, so both
 * follow the same path: begin sets the nonce and additional data, parts run the text through the
 * cipher, finish produces or verifies the tag. Progress between these steps lives in the cipher
 * context, one for each direction, so one sealing and one opening can be interleaved on an object,
 * but two sealings cannot. Failures of OpenSSL calls are reported through check and fail.
 */
#include "platform/crypto/aes_gcm.h"

#include "platform/crypto/openssl_check.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

namespace morvane::platform::crypto {

namespace {

// EVP takes int lengths; feed long buffers in steps well below that.
constexpr std::size_t maximumStep = std::size_t{1} << 30;

}  // namespace

AesGcm::AesGcm(const SymmetricKey& key) : key_(key) {}

AesGcm::~AesGcm() {
    // Freeing a null context does nothing in OpenSSL, so a direction that was not used needs no
    // test.
    EVP_CIPHER_CTX_free(encrypting_);
    EVP_CIPHER_CTX_free(decrypting_);
}

// Creates the context for a direction on first use and installs cipher and key, leaving the nonce
// to the begin calls. Later calls get the same context back, with the state of the operation in
// progress.
EVP_CIPHER_CTX* AesGcm::context(bool encrypt) {
    EVP_CIPHER_CTX*& slot = encrypt ? encrypting_ : decrypting_;
    if (slot == nullptr) {
        EVP_CIPHER_CTX* created = check(EVP_CIPHER_CTX_new(), "AES-GCM context");
        if (EVP_CipherInit_ex(created, EVP_aes_256_gcm(), nullptr, key_.bytes().data(), nullptr,
                              encrypt ? 1 : 0) != 1) {
            // The new context is not yet in its slot, so the destructor would not release it.
            // Filling the slot only after a successful setup also keeps a half-prepared context
            // from being reused.
            EVP_CIPHER_CTX_free(created);
            fail("AES-GCM key setup");
        }
        slot = created;
    }
    return slot;
}

std::size_t AesGcm::seal(std::span<const std::uint8_t, nonceSize> nonce,
                         std::span<const std::uint8_t> additionalData,
                         std::initializer_list<std::span<const std::uint8_t>> plaintext,
                         std::span<std::uint8_t> combined) {
    std::size_t total = 0;
    for (auto part : plaintext)
        total += part.size();
    // Checked before anything is written. Parts of 100 and 28 bytes need a buffer of 156: nonce at
    // 0, ciphertexts at 12 and 112, tag at 140.
    if (combined.size() != total + overhead) fail("AES-GCM sealing into a buffer of the wrong size");

    beginSeal(nonce, additionalData);
    std::memcpy(combined.data(), nonce.data(), nonceSize);
    std::size_t offset = nonceSize;
    for (auto part : plaintext) {
        sealPart(part, combined.subspan(offset, part.size()));
        offset += part.size();
    }
    finishSeal(combined.last<tagSize>());
    return combined.size();
}

void AesGcm::beginSeal(std::span<const std::uint8_t, nonceSize> nonce,
                       std::span<const std::uint8_t> additionalData) {
    EVP_CIPHER_CTX* ctx = context(true);
    // Null for cipher and key keeps those already in the context; only the nonce is new, and the
    // state of an earlier message is reset. The caller must not repeat a nonce under the same key,
    // since GCM loses both secrecy and authenticity when one is reused.
    check(EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data(), 1), "AES-GCM nonce setup");
    int written = 0;
    if (!additionalData.empty()) {
        // A null output pointer tells OpenSSL that these bytes are authenticated but not
        // encrypted. They have to go in before the first byte of text.
        check(EVP_EncryptUpdate(ctx, nullptr, &written, additionalData.data(),
                                static_cast<int>(additionalData.size())),
              "AES-GCM additional data");
    }
}

void AesGcm::sealPart(std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> ciphertext) {
    if (ciphertext.size() != plaintext.size()) fail("AES-GCM sealing into a buffer of the wrong size");
    EVP_CIPHER_CTX* ctx = context(true);
    // GCM is a stream mode: every update gives exactly as many bytes as it takes, whatever its size.
    while (!plaintext.empty()) {
        // A part of 2.5 GiB goes through as steps of 1 GiB, 1 GiB and 0.5 GiB, each of which fits
        // an int. The cipher state carries over, so the split does not change the ciphertext.
        const std::size_t step = std::min(plaintext.size(), maximumStep);
        int written = 0;
        check(EVP_EncryptUpdate(ctx, ciphertext.data(), &written, plaintext.data(), static_cast<int>(step)),
              "AES-GCM encryption");
        if (static_cast<std::size_t>(written) != step) fail("AES-GCM encryption");
        plaintext = plaintext.subspan(step);
        ciphertext = ciphertext.subspan(step);
    }
}

void AesGcm::finishSeal(std::span<std::uint8_t, tagSize> tag) {
    EVP_CIPHER_CTX* ctx = context(true);
    // The final call wants an output buffer, though GCM has no padding or held-back bytes to
    // deliver; a nonzero count is treated as a failure.
    std::uint8_t none[16];
    int written = 0;
    check(EVP_EncryptFinal_ex(ctx, none, &written), "AES-GCM encryption");
    if (written != 0) fail("AES-GCM encryption");
    // The tag covers the whole message and can be fetched only after the final call.
    check(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, tagSize, tag.data()), "AES-GCM tag");
}

std::span<std::uint8_t> AesGcm::open(std::span<std::uint8_t> combined,
                                     std::span<const std::uint8_t> additionalData) {
    // Without this check the subtraction below would wrap around for a short box. A box of exactly
    // 28 bytes is accepted and holds an empty text.
    if (combined.size() < overhead) fail("AES-GCM opening of a box too short to hold a nonce and a tag");
    std::span<std::uint8_t> text = combined.subspan(nonceSize, combined.size() - overhead);
    beginOpen(combined.first<nonceSize>(), additionalData);
    openPart(text);
    // By now the text has been overwritten with plaintext that is still unverified. The view is
    // returned only if this call does not throw.
    finishOpen(combined.last<tagSize>());
    return text;
}

void AesGcm::beginOpen(std::span<const std::uint8_t, nonceSize> nonce,
                       std::span<const std::uint8_t> additionalData) {
    EVP_CIPHER_CTX* ctx = context(false);
    // The final 0 selects decryption, matching the direction the context was set up with. The
    // additional data must equal what was given at sealing, or the tag check in finishOpen fails.
    check(EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data(), 0), "AES-GCM nonce setup");
    int written = 0;
    if (!additionalData.empty()) {
        check(EVP_DecryptUpdate(ctx, nullptr, &written, additionalData.data(),
                                static_cast<int>(additionalData.size())),
              "AES-GCM additional data");
    }
}

void AesGcm::openPart(std::span<std::uint8_t> ciphertext) {
    EVP_CIPHER_CTX* ctx = context(false);
    // GCM decrypts in place: every output block is written only after its input block was read.
    int written = 0;
    // Pieces must arrive in ciphertext order, because the key stream position and the running
    // authentication advance with each update. An empty piece changes nothing.
    while (!ciphertext.empty()) {
        std::size_t step = std::min(ciphertext.size(), maximumStep);
        check(EVP_DecryptUpdate(ctx, ciphertext.data(), &written, ciphertext.data(), static_cast<int>(step)),
              "AES-GCM decryption");
        ciphertext = ciphertext.subspan(step);
    }
}

void AesGcm::finishOpen(std::span<const std::uint8_t, tagSize> tag) {
    EVP_CIPHER_CTX* ctx = context(false);
    // OpenSSL takes the tag through a non-const pointer but only reads it.
    std::array<std::uint8_t, tagSize> expected;
    std::copy(tag.begin(), tag.end(), expected.begin());
    // The expected tag has to be set before the final call, which does the comparison.
    check(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, tagSize, expected.data()), "AES-GCM tag");
    std::uint8_t none[16];
    int written = 0;
    // Any result but 1 counts as a failed authentication, whether the ciphertext, tag, nonce,
    // additional data or key differs from the sealing.
    if (EVP_DecryptFinal_ex(ctx, none, &written) != 1) fail("AES-GCM authentication");
}

}  // namespace morvane::platform::crypto

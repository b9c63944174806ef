/*
 * Derives key bytes through OpenSSL's HKDF: it fetches the algorithm, makes a context for it and
 * hands digest, key, salt and info to one derive call as a parameter array. Failures become
 * CryptoError through check.
 */
#include "platform/crypto/hkdf.h"

#include "platform/crypto/openssl_check.h"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <memory>

namespace morvane::platform::crypto {

namespace {

struct KdfDeleter {
    void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
    void operator()(EVP_KDF_CTX* context) const { EVP_KDF_CTX_free(context); }
};

// OSSL_PARAM wants non-const pointers even for inputs it only reads.
void* mutableData(std::span<const std::uint8_t> bytes) {
    // An empty span may carry a null pointer, so this byte supplies a valid address; the length
    // passed with it is still 0.
    static std::uint8_t empty = 0;
    return bytes.empty() ? &empty : const_cast<std::uint8_t*>(bytes.data());
}

}  // namespace

void hkdfSha256(std::span<const std::uint8_t> inputKeyMaterial, std::span<const std::uint8_t> salt,
                std::span<const std::uint8_t> info, std::span<std::uint8_t> output) {
    std::unique_ptr<EVP_KDF, KdfDeleter> kdf(check(EVP_KDF_fetch(nullptr, "HKDF", nullptr), "HKDF lookup"));
    std::unique_ptr<EVP_KDF_CTX, KdfDeleter> context(check(EVP_KDF_CTX_new(kdf.get()), "HKDF context"));
    char digest[] = "SHA256";
    // The entries point at the digest name and the caller's bytes, so these must stay alive until
    // the derive call returns. Length 0 makes OpenSSL measure the digest name itself.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, mutableData(inputKeyMaterial),
                                          inputKeyMaterial.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, mutableData(salt), salt.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, mutableData(info), info.size()),
        OSSL_PARAM_construct_end(),
    };
    check(EVP_KDF_derive(context.get(), output.data(), output.size(), params), "HKDF-SHA256 derivation");
}

}  // namespace morvane::platform::crypto

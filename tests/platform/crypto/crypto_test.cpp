/*
 * Checks the crypto wrappers against published answers and against each other: error translation,
 * key agreement, key derivation, sealed boxes and random bytes. Published values are written as
 * hex text, turned into byte vectors and compared whole. The box tests depend on one layout, a
 * 12-byte nonce, then the ciphertext, then a 16-byte tag. Opening decrypts inside the buffer it is
 * given, so a test that needs a box again opens a copy of it.
 */
#include "platform/crypto/aes_gcm.h"
#include "platform/crypto/crypto_error.h"
#include "platform/crypto/hkdf.h"
#include "platform/crypto/openssl_check.h"
#include "platform/crypto/secure_random.h"
#include "platform/crypto/symmetric_key.h"
#include "platform/crypto/x25519_private_key.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

namespace morvane::platform::crypto {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Takes two digits at a time, so "0b0c" gives the bytes 0x0b and 0x0c. An odd last digit is
// ignored, because the loop needs a full pair, and empty text gives an empty vector. std::stoi
// throws on a pair that does not start with a hex digit.
Bytes hex(std::string_view text) {
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    }
    return bytes;
}

// Copies the bytes out because std::span has no equality operator; the copy also stays valid when
// the span's buffer changes.
Bytes bytesOf(std::span<const std::uint8_t> span) {
    return Bytes(span.begin(), span.end());
}

TEST(OpenSslCheck, CarriesTheLibraryErrorQueueAndEmptiesIt) {
    // OpenSSL keeps the error queue per thread, so entries left by an earlier test could otherwise
    // mix with the one raised here.
    ERR_clear_error();
    // An unknown cipher name leaves an entry in the error queue.
    EXPECT_EQ(EVP_CIPHER_fetch(nullptr, "no-such-cipher", nullptr), nullptr);
    try {
        check(0, "Cipher lookup");
        FAIL() << "check(0) did not throw";
    } catch (const CryptoError& error) {
        std::string text = error.what();
        // rfind with start position 0 can only match at the front, which makes this a prefix test.
        EXPECT_EQ(text.rfind("Cipher lookup failed: ", 0), 0u) << text;
        // Longer than the bare prefix: at least some reason from the queue must follow it.
        EXPECT_GT(text.size(), std::string("Cipher lookup failed: ").size());
        // A sentence of the library's reasons, without its error codes.
        EXPECT_EQ(text.back(), '.') << text;
        // OpenSSL's own formatted error strings begin with "error:" and a code.
        EXPECT_EQ(text.find("error:"), std::string::npos) << text;
    }
    // The failed check must have drained the queue, or the next failure would also report this
    // one's reasons.
    EXPECT_EQ(ERR_peek_error(), 0u);
    // A null pointer counts as failure just as 0 does, while a good result is handed back, so a
    // call can be wrapped in check() and its value used directly.
    EXPECT_THROW(check(static_cast<int*>(nullptr), "Lookup"), CryptoError);
    EXPECT_EQ(check(1, "Fine"), 1);
    try {
        check(0, "Nothing queued");
        FAIL();
    } catch (const CryptoError& error) {
        // With nothing queued the message closes right after "failed", without the colon and the
        // reasons.
        EXPECT_STREQ(error.what(), "Nothing queued failed.");
    }
}

// RFC 7748, section 6.1.
TEST(X25519, Rfc7748KnownAnswer) {
    auto alice =
        X25519PrivateKey::fromRaw(hex("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb"));
    auto bob =
        X25519PrivateKey::fromRaw(hex("5dafade0eaed6963904de9d7bc9a6208e7f665b912b9747ce6c2049c571ebee6"));
    // The public keys are derived from the raw private ones, so this covers the derivation before
    // the agreement relies on it.
    EXPECT_EQ(bytesOf(alice.publicKey()),
              hex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"));
    EXPECT_EQ(bytesOf(bob.publicKey()),
              hex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"));
    Bytes shared = hex("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
    // Each side combines its own private key with the other's public key, and both must arrive at
    // the same published secret.
    EXPECT_EQ(bytesOf(alice.sharedSecret(bob.publicKey()).bytes()), shared);
    EXPECT_EQ(bytesOf(bob.sharedSecret(alice.publicKey()).bytes()), shared);
}

TEST(X25519, FreshKeysAgreeAndBadPeerKeysThrowTheLibraryError) {
    X25519PrivateKey a;
    X25519PrivateKey b;
    EXPECT_NE(a.publicKey(), b.publicKey());
    EXPECT_EQ(a.sharedSecret(b.publicKey()), b.sharedSecret(a.publicKey()));

    Bytes zeros(32, 0);  // a point of small order: the agreement yields only zeros
    try {
        a.sharedSecret(zeros);
        FAIL() << "a low-order key was accepted";
    } catch (const CryptoError& error) {
        // The exact text pins both halves of the message: the operation named by the wrapper and
        // the reason given by OpenSSL.
        EXPECT_STREQ(error.what(), "X25519 key agreement failed: failed during derivation.");
    }
    // 31 and 33 bytes sit on either side of the 32 that an X25519 public key has; a raw private
    // key of 16 bytes is refused as well.
    EXPECT_THROW(a.sharedSecret(Bytes(31, 9)), CryptoError);
    EXPECT_THROW(a.sharedSecret(Bytes(33, 9)), CryptoError);
    EXPECT_THROW(X25519PrivateKey::fromRaw(Bytes(16, 1)), CryptoError);

    // From here on only the moved-to object is used: it must still hold the key pair that `a` had.
    X25519PrivateKey moved = std::move(a);
    EXPECT_EQ(moved.sharedSecret(b.publicKey()), b.sharedSecret(moved.publicKey()));
}

// RFC 5869, test case 1.
TEST(Hkdf, Rfc5869TestCase1) {
    // The size of the output buffer sets how much is derived. 42 bytes are one full 32-byte
    // SHA-256 block and 10 bytes of a second, so the expansion has to run twice and cut its last
    // block.
    Bytes okm(42);
    hkdfSha256(hex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b"), hex("000102030405060708090a0b0c"),
               hex("f0f1f2f3f4f5f6f7f8f9"), okm);
    EXPECT_EQ(okm,
              hex("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"));
}

// One published case, with every field but the name as hex text for hex() to decode; the name only
// labels failures.
struct GcmVector {
    const char* name;
    const char* key;
    const char* nonce;
    const char* plaintext;
    const char* additionalData;
    const char* ciphertext;
    const char* tag;
};

// The AES-256 test cases 13, 14 and 16 of the GCM specification (McGrew and Viega).
const GcmVector gcmVectors[] = {
    {"case13", "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
    {"case14", "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "00000000000000000000000000000000", "", "cea7403d4d606b6e074ec5d3baf39d18",
     "d0d1c8a799996bf0265b98b5d48ab919"},
    {"case16", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf"
     "5aa0de6"
     "57ba637b39",
     "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6"
     "393ba7a0"
     "abcc9f662",
     "76fc6ece0f4e1768cddf8853bb2d551b"},
};

TEST(AesGcm, PublishedVectorsSealAndOpenInPlace) {
    for (const auto& vector : gcmVectors) {
        SCOPED_TRACE(vector.name);
        AesGcm cipher(SymmetricKey(hex(vector.key)));
        Bytes nonce = hex(vector.nonce);
        Bytes plaintext = hex(vector.plaintext);
        Bytes aad = hex(vector.additionalData);
        // The expected box is put together by hand in the order seal() must produce: nonce,
        // ciphertext, tag.
        Bytes expected = nonce;
        for (auto byte : hex(vector.ciphertext))
            expected.push_back(byte);
        for (auto byte : hex(vector.tag))
            expected.push_back(byte);

        // The overhead is the nonce and the tag, 12 + 16 = 28 bytes, so 60 bytes of plaintext need
        // a box of 88.
        Bytes combined(plaintext.size() + AesGcm::overhead);
        EXPECT_EQ(
            cipher.seal(std::span<const std::uint8_t, 12>(nonce.data(), 12), aad, {plaintext}, combined),
            combined.size());
        EXPECT_EQ(combined, expected);

        // Sealing from several parts gives the same box as sealing their concatenation.
        std::size_t half = plaintext.size() / 2;
        // A 60-byte plaintext splits into 30 and 30, which puts the seam inside a 16-byte cipher
        // block.
        Bytes parts(combined.size());
        cipher.seal(std::span<const std::uint8_t, 12>(nonce.data(), 12), aad,
                    {std::span(plaintext).first(half), std::span(plaintext).subspan(half)}, parts);
        EXPECT_EQ(parts, expected);

        // The returned span points into `combined`, just behind the nonce. The plaintext has
        // replaced the ciphertext there, so the comparison with the expected box has to come
        // first.
        auto opened = cipher.open(combined, aad);
        EXPECT_EQ(opened.data(), combined.data() + AesGcm::nonceSize);
        EXPECT_EQ(bytesOf(opened), plaintext);
    }
}

// Sealing in parts of any size gives the box one call gives, for boxes around the 16-byte block.
TEST(AesGcm, SealingInPartsGivesTheBoxOfOneCall) {
    AesGcm cipher(SymmetricKey::random());
    const std::uint8_t nonce[12] = {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    const Bytes aad = {9, 8, 7};
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{15}, std::size_t{16},
                             std::size_t{17}, std::size_t{1000}, std::size_t{70'001}}) {
        Bytes plaintext(size);
        randomBytes(plaintext);
        Bytes whole(size + AesGcm::overhead);
        cipher.seal(nonce, aad, {plaintext}, whole);
        for (std::size_t part : {std::size_t{1}, std::size_t{5}, std::size_t{16}, std::size_t{4097}}) {
            SCOPED_TRACE(testing::Message() << size << " bytes in parts of " << part);
            Bytes parts(whole.size());
            // beginSeal() is not given the output buffer, so the caller puts the nonce in front of
            // the box itself.
            std::copy(std::begin(nonce), std::end(nonce), parts.begin());
            cipher.beginSeal(nonce, aad);
            // The order is beginSeal, the parts from front to back, then finishSeal. With size 0
            // the loop does not run, and finishing must still give the right tag.
            for (std::size_t offset = 0; offset < size; offset += part) {
                // The last part may be shorter: 17 bytes in parts of 5 go as 5, 5, 5 and 2.
                const std::size_t step = std::min(part, size - offset);
                cipher.sealPart(std::span(plaintext).subspan(offset, step),
                                std::span(parts).subspan(AesGcm::nonceSize + offset, step));
            }
            cipher.finishSeal(std::span(parts).last<AesGcm::tagSize>());
            EXPECT_EQ(parts, whole);
        }
    }
    Bytes plaintext(10), tooShort(9);
    cipher.beginSeal(nonce, aad);
    // The output of a part must have room for its input; here 10 bytes meet a buffer of 9.
    EXPECT_THROW(cipher.sealPart(plaintext, tooShort), CryptoError);
}

TEST(AesGcm, RefusesAlteredBoxesAndKeepsWorkingAfterwards) {
    AesGcm cipher(SymmetricKey::random());
    const std::uint8_t nonce[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7};
    Bytes aad = {1, 2, 3};
    Bytes plaintext(1000, 0x5a);
    Bytes sealed(plaintext.size() + AesGcm::overhead);
    cipher.seal(nonce, aad, {plaintext}, sealed);

    // The box has 1028 bytes: position 5 lies in the nonce, 12 is the first ciphertext byte, 500
    // is inside the ciphertext and the last byte belongs to the tag.
    for (std::size_t position : {std::size_t{5}, std::size_t{12}, std::size_t{500}, sealed.size() - 1}) {
        Bytes altered = sealed;
        altered[position] ^= 0x01;
        EXPECT_THROW(cipher.open(altered, aad), CryptoError) << position;
    }
    Bytes copy = sealed;
    // The additional data is not stored in the box but is covered by the tag, so changing its last
    // byte from 3 to 4 must fail too.
    EXPECT_THROW(cipher.open(copy, Bytes{1, 2, 4}), CryptoError);
    try {
        // One byte less than the 28 a box with no plaintext takes.
        Bytes tooShort(27);
        cipher.open(tooShort, aad);
        FAIL();
    } catch (const CryptoError& error) {
        EXPECT_NE(std::string(error.what()).find("too short"), std::string::npos);
    }
    AesGcm other(SymmetricKey::random());
    copy = sealed;
    EXPECT_THROW(other.open(copy, aad), CryptoError);

    copy = sealed;
    // The same cipher object has refused several boxes by now and must still open the intact one.
    EXPECT_EQ(bytesOf(cipher.open(copy, aad)), plaintext);
    // The output must fit exactly: even one spare byte is refused.
    Bytes wrongSize(plaintext.size() + AesGcm::overhead + 1);
    EXPECT_THROW(cipher.seal(nonce, aad, {plaintext}, wrongSize), CryptoError);
}

TEST(SecureRandom, FillsBuffersAndKeys) {
    Bytes a(64), b(64);
    randomBytes(a);
    randomBytes(b);
    // Two random fills of 64 bytes match by chance once in 2^512, so equality means the buffers
    // were not filled.
    EXPECT_NE(a, b);
    EXPECT_NE(a, Bytes(64, 0));
    randomBytes({});
    EXPECT_FALSE(SymmetricKey::random() == SymmetricKey::random());
    // A key takes exactly 32 bytes, and a wrong length is reported as std::invalid_argument, not
    // as CryptoError.
    EXPECT_THROW(SymmetricKey(Bytes(31)), std::invalid_argument);
    SymmetricKey key(Bytes(32, 3));
    SymmetricKey copy = key;
    EXPECT_TRUE(copy == key);
}

}  // namespace
}  // namespace morvane::platform::crypto

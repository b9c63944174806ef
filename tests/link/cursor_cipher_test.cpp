/*
 * Checks how cursor positions are sealed into datagrams and opened again, using separate sender
 * and receiver ciphers that share a key or deliberately don't. A datagram has 34 bytes: a 12-byte
 * nonce, 6 bytes of encrypted position and a 16-byte tag. The nonce is four zero bytes followed by
 * a big-endian counter. The sender raises the counter with each seal, and the receiver accepts
 * only a counter above the last one it accepted, so the order of calls on one cipher matters.
 * Positions are compared through their encoded bytes.
 */
#include "link/cursor_cipher.h"

#include "link/big_endian.h"
#include "link/varno_error.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <vector>

namespace morvane::link {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Different seeds give different keys: seed 1 yields 1, 4, 7 and so on, seed 2 yields 2, 5, 8.
Bytes key(std::uint8_t seed = 1) {
    Bytes bytes(32);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(seed + i * 3);
    return bytes;
}

// A refused datagram stays nullopt here, so it can't compare equal to the bytes of an expected
// position.
std::optional<Bytes> encoded(const std::optional<CursorPosition>& position) {
    if (!position) return std::nullopt;
    auto data = position->data();
    return Bytes(data.begin(), data.end());
}

std::optional<Bytes> encoded(const CursorPosition& position) {
    return encoded(std::optional(position));
}

// Returns an empty string when nothing is thrown. Exceptions of other types pass through and fail
// the test.
std::string failure(const std::function<void()>& body) {
    try {
        body();
    } catch (const VarnoError& error) {
        return error.what();
    }
    return "";
}

TEST(CursorCipher, RefusesKeysThatAreNotThirtyTwoBytes) {
    for (std::size_t size : {0u, 16u, 31u, 33u, 64u}) {
        EXPECT_EQ(failure([&] { CursorCipher cipher(Bytes(size, 7)); }), "Invalid cursor key.") << size;
    }
}

TEST(CursorCipher, SealsWithACounterFromOneAndOpensTheSame) {
    CursorCipher sender(key());
    CursorCipher receiver(key());
    const CursorPosition position(0.25, 0.75, true);
    auto first = sender.seal(position);
    EXPECT_EQ(Bytes(first.begin(), first.begin() + 12), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
    auto second = sender.seal(CursorPosition(1, 0, false));
    // Skips the four zero bytes of the nonce and reads the eight counter bytes.
    EXPECT_EQ(uint64(std::span(second).subspan(4, 8)), 2u);
    EXPECT_EQ(encoded(receiver.open(first)), encoded(position));
    EXPECT_EQ(encoded(receiver.open(second)), encoded(CursorPosition(1, 0, false)));
}

TEST(CursorCipher, AcceptsOnlyGrowingCounters) {
    CursorCipher sender(key());
    std::vector<std::array<std::uint8_t, 34>> datagrams;
    // The datagram at index i carries counter i + 1, because a new cipher starts at one.
    for (int i = 1; i <= 5; ++i)
        datagrams.push_back(sender.seal(CursorPosition(i / 10.0, 0, true)));

    CursorCipher receiver(key());
    ASSERT_TRUE(receiver.open(datagrams[2]));   // counter 3
    EXPECT_FALSE(receiver.open(datagrams[2]));  // replayed
    EXPECT_FALSE(receiver.open(datagrams[0]));  // older
    ASSERT_TRUE(receiver.open(datagrams[4]));   // 5 after 3: the gap is fine
    EXPECT_FALSE(receiver.open(datagrams[3]));  // 4 after 5
}

TEST(CursorCipher, RejectedDatagramsLeaveTheCounterAlone) {
    CursorCipher sender(key());
    auto first = sender.seal(CursorPosition(0.1, 0.1, true));
    auto second = sender.seal(CursorPosition(0.2, 0.2, true));

    CursorCipher receiver(key());
    std::vector<Bytes> bad;
    // Flips the lowest bit of one byte. At index 11 this turns counter 2 into 3, which a fresh
    // receiver would accept as new, so only the authentication can refuse it.
    auto flipped = [&](std::size_t index) {
        Bytes copy(second.begin(), second.end());
        copy[index] ^= 0x01;
        return copy;
    };
    bad.push_back(flipped(0));   // nonce prefix not zero
    bad.push_back(flipped(11));  // counter changed: authentication fails
    bad.push_back(flipped(12));  // ciphertext
    bad.push_back(flipped(33));  // tag
    bad.push_back(Bytes(second.begin(), second.end() - 1));
    Bytes longer(second.begin(), second.end());
    longer.push_back(0);
    bad.push_back(longer);
    // A forged datagram with the highest counter must not move the counter forward.
    Bytes forged(second.begin(), second.end());
    auto top = bigEndian(std::numeric_limits<std::uint64_t>::max());
    std::copy(top.begin(), top.end(), forged.begin() + 4);
    bad.push_back(forged);
    bad.push_back(Bytes(34, 0));  // counter 0
    for (const auto& datagram : bad)
        EXPECT_FALSE(receiver.open(datagram));

    // The first datagram has counter 1, the lowest that is valid. It would be refused as old if a
    // single bad datagram had moved the counter.
    EXPECT_EQ(encoded(receiver.open(first)), encoded(CursorPosition(0.1, 0.1, true)));
    EXPECT_EQ(encoded(receiver.open(second)), encoded(CursorPosition(0.2, 0.2, true)));
}

TEST(CursorCipher, RefusesAnotherKeyAndAuthenticPlaintextThatDoesNotDecode) {
    CursorCipher sender(key(1));
    CursorCipher other(key(2));
    EXPECT_FALSE(other.open(sender.seal(CursorPosition(0.5, 0.5, true))));

    // Sealed correctly, but version 2: refused, and its counter is not spent.
    platform::crypto::AesGcm box(platform::crypto::SymmetricKey(key(2)));
    std::array<std::uint8_t, 12> nonce{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9};
    // Apart from the leading version byte, this is a well-formed position.
    const Bytes plaintext{2, 1, 0, 0, 0, 0};
    std::array<std::uint8_t, 34> datagram{};
    // The same additional data as the cipher's own is needed for the tag to match. The refusal
    // then comes from decoding and not from authentication.
    auto label = CursorCipher::additionalData;
    box.seal(nonce, std::span(reinterpret_cast<const std::uint8_t*>(label.data()), label.size()), {plaintext},
             datagram);
    EXPECT_FALSE(other.open(datagram));
    CursorCipher sender2(key(2));
    auto valid = sender2.seal(CursorPosition(0.5, 0.5, true));  // counter 1
    // Counter 1 is accepted after the refused datagram with counter 9, so a counter is recorded
    // only once the position has decoded.
    EXPECT_TRUE(other.open(valid));
}

TEST(CursorCipher, StopsAtTheEndOfTheCounter) {
    CursorCipher sender(key());
    // The next seal uses this value plus one, which is the largest counter there is.
    sender.setSentForTesting(std::numeric_limits<std::uint64_t>::max() - 1);
    auto last = sender.seal(CursorPosition(0.5, 0.5, true));
    EXPECT_EQ(uint64(std::span(last).subspan(4, 8)), std::numeric_limits<std::uint64_t>::max());
    // Wrapping around would repeat nonces under the same key, which breaks AES-GCM, so sealing
    // throws instead.
    EXPECT_EQ(failure([&] { sender.seal(CursorPosition(0.5, 0.5, true)); }), "Cursor sequence exhausted.");
    CursorCipher receiver(key());
    EXPECT_TRUE(receiver.open(last));
}

}  // namespace
}  // namespace morvane::link

/*
 * Turns cursor positions into sealed datagrams and back. Sealing and opening keep separate
 * counters, sent_ and received_, under the one key in box_. Incoming data passes the cheap checks
 * on size, prefix and counter first, then authentication, then decoding, and changes state only
 * after passing them all.
 */
#include "link/cursor_cipher.h"

#include "link/big_endian.h"
#include "link/varno_error.h"
#include "platform/crypto/crypto_error.h"

#include <algorithm>
#include <limits>

namespace morvane::link {

namespace {

using platform::crypto::AesGcm;
using platform::crypto::SymmetricKey;

// Called from the constructor's initializer list, so a key of the wrong length is refused before a
// SymmetricKey is built from it.
SymmetricKey cursorKey(std::span<const std::uint8_t> key) {
    if (key.size() != SymmetricKey::size) throw VarnoError("Invalid cursor key.");
    return SymmetricKey(key);
}

std::span<const std::uint8_t> label() {
    return {reinterpret_cast<const std::uint8_t*>(CursorCipher::additionalData.data()),
            CursorCipher::additionalData.size()};
}

constexpr std::size_t counterOffset = 4;
constexpr std::size_t zeroPrefix = 4;

}  // namespace

CursorCipher::CursorCipher(std::span<const std::uint8_t> key) : box_(cursorKey(key)) {}

std::array<std::uint8_t, CursorCipher::datagramSize> CursorCipher::seal(const CursorPosition& position) {
    if (sent_ == std::numeric_limits<std::uint64_t>::max()) throw VarnoError("Cursor sequence exhausted.");
    // Advancing before sealing keeps a failed attempt from leaving its nonce for the next one; GCM
    // loses its protection when a nonce repeats under one key.
    ++sent_;
    std::array<std::uint8_t, AesGcm::nonceSize> nonce{};
    const auto counter = bigEndian(sent_);
    // The first four nonce bytes stay zero from the initializer, and open() relies on that prefix.
    std::copy(counter.begin(), counter.end(), nonce.begin() + counterOffset);
    const auto plaintext = position.data();
    std::array<std::uint8_t, datagramSize> datagram{};
    // The 6 position bytes leave 28 of the 34 for the nonce and the tag.
    static_assert(datagramSize == CursorPosition::encodedSize + AesGcm::overhead);
    if (box_.seal(nonce, label(), {plaintext}, datagram) != datagramSize) {
        throw VarnoError("Cursor encryption failed.");
    }
    return datagram;
}

std::optional<CursorPosition> CursorCipher::open(std::span<const std::uint8_t> datagram) {
    if (datagram.size() != datagramSize) return std::nullopt;
    if (!std::all_of(datagram.begin(), datagram.begin() + zeroPrefix,
                     [](std::uint8_t b) { return b == 0; })) {
        return std::nullopt;
    }
    const auto counter = uint64(datagram.subspan(counterOffset, 8));
    // Stale and repeated counters are refused before any decryption is tried.
    if (!counter || *counter <= received_) return std::nullopt;
    std::array<std::uint8_t, datagramSize> box{};
    std::copy(datagram.begin(), datagram.end(), box.begin());
    std::optional<CursorPosition> position;
    try {
        position = CursorPosition::fromData(box_.open(box, label()));
    } catch (const platform::crypto::CryptoError&) {
        return std::nullopt;
    }
    // Only an authentic, well-formed datagram moves the counter.
    if (position) received_ = *counter;
    return position;
}

}  // namespace morvane::link

/*
 * Seals and opens the packets of one session with AES-GCM, using a key and a packet counter for
 * each direction. The constructor derives both keys; after that seal() runs beginSeal(),
 * sealPart() and finishSeal() in turn, and open() runs beginOpen() and finishOpen(), so the
 * whole-packet and piecewise calls share one path. The nonzero positions sealed_ and opened_ mark
 * a packet in progress, and a counter moves on only once the packet's tag is written or verified.
 */
#include "link/secure_channel.h"

#include "link/big_endian.h"
#include "link/protocol_limits.h"
#include "link/session_labels.h"
#include "link/varno_error.h"
#include "platform/crypto/hkdf.h"

#include <array>
#include <limits>
#include <string>

namespace morvane::link {

namespace {

using platform::crypto::SymmetricKey;

// Sealing and opening both refuse once a counter reaches this value, so it cannot wrap to 0 and
// use a nonce twice under one key.
constexpr std::uint64_t lastSequence = std::numeric_limits<std::uint64_t>::max();

std::span<const std::uint8_t> checkedKey(std::span<const std::uint8_t> key,
                                         std::span<const std::uint8_t> challenge) {
    if (key.size() != SecureChannel::keySize || challenge.size() != SecureChannel::challengeSize) {
        throw VarnoError("Pairing requires a 256-bit key and fresh randomness from both peers.");
    }
    return key;
}

// The label is what makes the two keys differ: the Host's sending key uses "Morvane/9 keyshost to
// viewer", 28 bytes with no separator.
SymmetricKey directionKey(std::span<const std::uint8_t> key, std::span<const std::uint8_t> challenge,
                          std::string_view direction) {
    std::string info;
    info.reserve(SessionLabels::keyDerivationPrefix.size() + direction.size());
    info.append(SessionLabels::keyDerivationPrefix).append(direction);
    SymmetricKey derived;
    platform::crypto::hkdfSha256(key, challenge, SessionLabels::bytes(info), derived.mutableBytes());
    return derived;
}

// 4 zero bytes, then the counter big-endian.
std::array<std::uint8_t, platform::crypto::AesGcm::nonceSize> nonceFor(std::uint64_t sequence) {
    std::array<std::uint8_t, platform::crypto::AesGcm::nonceSize> nonce{};
    writeBigEndian64(nonce.data() + 4, sequence);
    return nonce;
}

// The label, then the counter big-endian.
std::array<std::uint8_t, 15> additionalDataFor(std::uint64_t sequence) {
    // 7 label bytes and 8 counter bytes fill the array exactly; a longer label needs a larger
    // array.
    std::array<std::uint8_t, 15> data{};
    auto label = SessionLabels::bytes(SessionLabels::packetAdditionalData);
    std::copy(label.begin(), label.end(), data.begin());
    writeBigEndian64(data.data() + label.size(), sequence);
    return data;
}

}  // namespace

// The labels are swapped between the two roles, so one end's sending key is the other's receiving
// key. sendKey_ is declared first and therefore initialised first, which is why only its
// derivation goes through checkedKey().
SecureChannel::SecureChannel(std::span<const std::uint8_t> key, std::span<const std::uint8_t> challenge,
                             bool isHost)
    : sendKey_(directionKey(checkedKey(key, challenge), challenge,
                            isHost ? SessionLabels::hostDirection : SessionLabels::viewerDirection)),
      receiveKey_(directionKey(key, challenge,
                               isHost ? SessionLabels::viewerDirection : SessionLabels::hostDirection)),
      sealer_(sendKey_),
      opener_(receiveKey_) {}

SymmetricKey SecureChannel::randomKey() {
    return SymmetricKey::random();
}

CableData SecureChannel::seal(std::initializer_list<std::span<const std::uint8_t>> plaintext) {
    std::size_t length = 0;
    for (auto part : plaintext)
        length += part.size();
    // Refused before the buffer is made.
    if (length > ProtocolLimits::maximumMessage) throw VarnoError("Message exceeds protocol limits.");
    CableData packet(length + overhead);
    // Outside the try block: when an earlier packet was left half sealed, this throws and
    // sealingSpoilt_ must stay set.
    beginSeal(packet);
    try {
        for (auto part : plaintext)
            sealPart(packet, part);
        finishSeal(packet);
    } catch (...) {
        // Nothing of this packet has left this call, so its counter is still unused.
        sealingSpoilt_ = false;
        throw;
    }
    return packet;
}

void SecureChannel::beginSeal(std::span<std::uint8_t> packet) {
    if (sealingSpoilt_) throw VarnoError("Encryption failed.");
    if (sealed_ != 0) {
        // The packet being sealed is abandoned with its first bytes possibly sent.
        sealed_ = 0;
        sealingSpoilt_ = true;
        throw VarnoError("Encryption failed.");
    }
    // The size is tested against the overhead before the subtraction, which would otherwise wrap
    // around for a short packet.
    if (sendSequence_ == lastSequence || packet.size() < overhead ||
        packet.size() - overhead > ProtocolLimits::maximumMessage) {
        throw VarnoError("Message exceeds protocol limits.");
    }
    const auto nonce = nonceFor(sendSequence_);
    sealer_.beginSeal(nonce, additionalDataFor(sendSequence_));
    std::copy(nonce.begin(), nonce.end(), packet.begin());
    sealed_ = platform::crypto::AesGcm::nonceSize;
}

std::size_t SecureChannel::sealPart(std::span<std::uint8_t> packet, std::span<const std::uint8_t> plaintext) {
    if (sealed_ == 0) throw VarnoError("Encryption failed.");
    try {
        // Room left before the tag: in a 128-byte packet with only the nonce written, 128 - 16 -
        // 12 = 100 bytes.
        if (plaintext.size() > packet.size() - platform::crypto::AesGcm::tagSize - sealed_) {
            throw VarnoError("Encryption failed.");
        }
        sealer_.sealPart(plaintext, packet.subspan(sealed_, plaintext.size()));
    } catch (...) {
        sealed_ = 0;
        sealingSpoilt_ = true;
        throw;
    }
    sealed_ += plaintext.size();
    return sealed_;
}

void SecureChannel::finishSeal(std::span<std::uint8_t> packet) {
    if (sealed_ == 0) throw VarnoError("Encryption failed.");
    const std::size_t sealed = sealed_;
    // Cleared before the checks, so the packet no longer counts as in progress even when one of
    // them throws.
    sealed_ = 0;
    try {
        if (sealed + platform::crypto::AesGcm::tagSize != packet.size())
            throw VarnoError("Encryption failed.");
        sealer_.finishSeal(packet.last<platform::crypto::AesGcm::tagSize>());
    } catch (...) {
        sealingSpoilt_ = true;
        throw;
    }
    sendSequence_++;
}

std::span<std::uint8_t> SecureChannel::open(std::span<std::uint8_t> packet) {
    beginOpen(packet);
    return finishOpen(packet);
}

void SecureChannel::beginOpen(std::span<const std::uint8_t> packet) {
    // Starting a new packet simply drops one left half opened; receiveSequence_ has not moved, so
    // the same counter is still expected.
    opened_ = 0;
    if (receiveSequence_ == lastSequence || packet.size() < minimumPacket ||
        packet.size() > ProtocolLimits::maximumSealedPacket) {
        throw VarnoError("Invalid encrypted packet size.");
    }
    // The counter is checked before any cipher work, so a stale or forged nonce costs nothing.
    auto expected = nonceFor(receiveSequence_);
    if (!std::equal(expected.begin(), expected.end(), packet.begin())) {
        throw VarnoError("Rejected replayed or out-of-order message.");
    }
    opener_.beginOpen(packet.first<platform::crypto::AesGcm::nonceSize>(),
                      additionalDataFor(receiveSequence_));
    opened_ = platform::crypto::AesGcm::nonceSize;
}

void SecureChannel::openArrived(std::span<std::uint8_t> packet, std::size_t available) {
    if (opened_ == 0) return;
    // The tag is kept out of decryption: in a 128-byte packet with 50 bytes in, bytes 12 to 49 are
    // opened; with all 128 in, the end stops at 112.
    const std::size_t end = std::min(available, packet.size() - platform::crypto::AesGcm::tagSize);
    if (end <= opened_) return;
    opener_.openPart(packet.subspan(opened_, end - opened_));
    opened_ = end;
}

std::span<std::uint8_t> SecureChannel::finishOpen(std::span<std::uint8_t> packet) {
    if (opened_ == 0) throw VarnoError("Invalid encrypted packet size.");
    openArrived(packet, packet.size());
    // A failed tag check ends the opening yet keeps the counter, because the increment comes after
    // opener_.finishOpen().
    opened_ = 0;
    opener_.finishOpen(packet.last<platform::crypto::AesGcm::tagSize>());
    receiveSequence_++;
    return packet.subspan(platform::crypto::AesGcm::nonceSize, packet.size() - overhead);
}

}  // namespace morvane::link

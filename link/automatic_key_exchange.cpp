/*
 * Turns the peer's public key into a secure channel: the key is checked, combined with the own
 * private key into a shared secret, and run through HKDF-SHA256 to give the session secret. The
 * salt built from both public keys enters the derivation and the channel too.
 */
#include "link/automatic_key_exchange.h"

#include "link/session_labels.h"
#include "link/varno_error.h"
#include "platform/crypto/hkdf.h"

#include <algorithm>
#include <array>

namespace morvane::link {

std::unique_ptr<SecureChannel> AutomaticKeyExchange::channel(std::span<const std::uint8_t> peerPublicKey,
                                                             bool isHost) const {
    const PublicKey& own = publicKey();
    bool allZero =
        std::all_of(peerPublicKey.begin(), peerPublicKey.end(), [](std::uint8_t b) { return b == 0; });
    // The size test must come first, since std::equal reads as many peer bytes as the own key has.
    if (peerPublicKey.size() != own.size() || allZero ||
        std::equal(own.begin(), own.end(), peerPublicKey.begin())) {
        throw VarnoError("Invalid automatic pairing key.");
    }
    platform::crypto::SymmetricKey shared = key_.sharedSecret(peerPublicKey);

    // Both ends build the same salt: the Viewer's public key, then the Host's.
    std::array<std::uint8_t, SecureChannel::challengeSize> salt{};
    // The salt's order follows the roles, not who is local; if the ends passed the same `isHost`,
    // their salts would differ.
    std::span<const std::uint8_t> viewerKey = isHost ? peerPublicKey : std::span<const std::uint8_t>(own);
    std::span<const std::uint8_t> hostKey = isHost ? std::span<const std::uint8_t>(own) : peerPublicKey;
    std::copy(viewerKey.begin(), viewerKey.end(), salt.begin());
    std::copy(hostKey.begin(), hostKey.end(), salt.begin() + own.size());

    platform::crypto::SymmetricKey sessionSecret;
    platform::crypto::hkdfSha256(shared.bytes(), salt, SessionLabels::bytes(SessionLabels::pairing),
                                 sessionSecret.mutableBytes());
    return std::make_unique<SecureChannel>(sessionSecret.bytes(), salt, isHost);
}

}  // namespace morvane::link

#pragma once

#include "link/secure_channel.h"
#include "platform/crypto/x25519_private_key.h"

#include <cstdint>
#include <memory>
#include <span>

namespace morvane::link {

// The X25519 key agreement of a session whose ends share no key beforehand, which is how the
// Viewer always pairs. One exchange serves one key phase and is dropped afterwards.
class AutomaticKeyExchange {
  public:
    using PublicKey = platform::crypto::X25519PrivateKey::PublicKey;

    // A fresh private key.
    AutomaticKeyExchange() = default;

    // The 32-byte raw public key that this end sends.
    const PublicKey& publicKey() const { return key_.publicKey(); }

    // The session's channel from the other end's raw public key. Throws VarnoError "Invalid
    // automatic pairing key." for a key that is not 32 bytes, is all zero or equals our own, and the
    // library's error when the agreement fails.
    std::unique_ptr<SecureChannel> channel(std::span<const std::uint8_t> peerPublicKey, bool isHost) const;

  private:
    platform::crypto::X25519PrivateKey key_;
};

}  // namespace morvane::link

#pragma once

#include "link/cable_connection.h"
#include "platform/crypto/aes_gcm.h"
#include "platform/crypto/symmetric_key.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

namespace morvane::link {

// The cipher state of one session: one AES-256-GCM key per direction, each packet bound to the
// next counter of its direction, so a packet is accepted once, in order, and only in its own
// direction. Used only on its session peer's queue; it has no lock.
class SecureChannel {
  public:
    static constexpr std::size_t keySize = 32;
    static constexpr std::size_t challengeSize = 64;
    // A sealed packet is this much longer than its plaintext: the 12-byte nonce and the 16-byte tag.
    static constexpr std::size_t overhead = platform::crypto::AesGcm::overhead;
    static constexpr std::size_t minimumPacket = overhead + 1;

    // Derives both direction keys from a 32-byte session secret and the 64-byte challenge (the
    // Viewer's 32 bytes, then the Host's). Throws VarnoError "Pairing requires a 256-bit key and fresh
    // randomness from both peers." for any other size.
    SecureChannel(std::span<const std::uint8_t> key, std::span<const std::uint8_t> challenge, bool isHost);
    SecureChannel(const SecureChannel&) = delete;
    SecureChannel& operator=(const SecureChannel&) = delete;

    // 32 fresh bytes from the secure random source: pre-shared-key challenges and cursor keys.
    // Callable from any thread.
    static platform::crypto::SymmetricKey randomKey();

    // Seals the concatenation of the parts (the message code and the payload, without joining them
    // first) into one buffer of exactly plaintext + 28 bytes: nonce, ciphertext, tag. Throws
    // VarnoError "Message exceeds protocol limits." or "Encryption failed.", or the library's error;
    // a failed seal leaves the counter unchanged.
    CableData seal(std::initializer_list<std::span<const std::uint8_t>> plaintext);
    CableData seal(std::span<const std::uint8_t> plaintext) { return seal({plaintext}); }

    // The same sealing in parts, into `packet` (the whole buffer, plaintext + 28 bytes), so that its
    // first bytes can be written while the rest is still being sealed. beginSeal() makes the checks
    // of seal(), with its texts, and writes the nonce; sealPart() seals the next plaintext bytes after
    // those before and returns how many of the packet's first bytes are now final; finishSeal()
    // writes the tag once the whole plaintext is in and advances the counter. The bytes are those
    // seal() gives.
    //
    // A refusal by beginSeal() leaves the counter unchanged. Once it has returned, the packet's first
    // bytes may be on their way, so its counter must never seal another packet: any failure after it
    // (the library's error; "Encryption failed." for a plaintext that does not fill the packet
    // exactly, or another seal begun before this one finished) leaves the counter unchanged and
    // refuses every later seal with "Encryption failed.". The session cannot go on.
    void beginSeal(std::span<std::uint8_t> packet);
    std::size_t sealPart(std::span<std::uint8_t> packet, std::span<const std::uint8_t> plaintext);
    void finishSeal(std::span<std::uint8_t> packet);
    // Between beginSeal() and the end of finishSeal().
    bool isSealing() const { return sealed_ != 0; }

    // Opens a sealed packet in place and returns the plaintext, a view inside `packet`. Throws
    // VarnoError "Invalid encrypted packet size." or "Rejected replayed or out-of-order message."
    // (both before any decryption), or the library's authentication error. A refusal leaves the
    // counter unchanged, but after an authentication error the packet's bytes are spoilt.
    std::span<std::uint8_t> open(std::span<std::uint8_t> packet);

    // The same opening in parts, for a packet whose bytes are still arriving into `packet` (the whole
    // buffer, of its final size). beginOpen() makes the checks of open(), with its texts, once the
    // nonce is in; openArrived() decrypts, in place, what has arrived since (the first `available`
    // bytes are in); finishOpen() decrypts the rest once all of it is in, checks the tag (the
    // library's authentication error) and returns the plaintext. Nothing decrypted may be used
    // before finishOpen() has returned; the counter advances only then.
    void beginOpen(std::span<const std::uint8_t> packet);
    void openArrived(std::span<std::uint8_t> packet, std::size_t available);
    std::span<std::uint8_t> finishOpen(std::span<std::uint8_t> packet);
    // Between beginOpen() and the end of finishOpen().
    bool isOpening() const { return opened_ != 0; }

    const platform::crypto::SymmetricKey& sendKey() const { return sendKey_; }
    const platform::crypto::SymmetricKey& receiveKey() const { return receiveKey_; }
    std::uint64_t sendSequence() const { return sendSequence_; }
    std::uint64_t receiveSequence() const { return receiveSequence_; }

  private:
    platform::crypto::SymmetricKey sendKey_;
    platform::crypto::SymmetricKey receiveKey_;
    std::uint64_t sendSequence_ = 0;
    std::uint64_t receiveSequence_ = 0;
    // Where the ciphertext of the packet being opened in parts is decrypted up to; 0 when none is.
    std::size_t opened_ = 0;
    // Where the packet being sealed in parts is sealed up to; 0 when none is.
    std::size_t sealed_ = 0;
    // A packet was left half sealed: its counter may be on the wire, so nothing more is sealed.
    bool sealingSpoilt_ = false;
    platform::crypto::AesGcm sealer_;
    platform::crypto::AesGcm opener_;
};

}  // namespace morvane::link

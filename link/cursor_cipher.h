#pragma once

#include "link/cursor_position.h"
#include "platform/crypto/aes_gcm.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace morvane::link {

// Seals pointer positions into 34-byte cursor datagrams and opens them: AES-256-GCM in the combined
// form, whose nonce is four zero bytes and a big-endian 64-bit counter, over the 6-byte position,
// with a fixed label as additional data. Counters start at 1 and only need to grow, so lost
// datagrams leave gaps and stale ones are refused before any decryption. One per channel end, used
// on its owner's queue only.
class CursorCipher {
  public:
    static constexpr std::size_t datagramSize = 34;
    // Never sent: both ends hold it.
    static constexpr std::string_view additionalData = "morvane.cursor.seal";
    static_assert(additionalData.size() == 19);

    // Throws VarnoError "Invalid cursor key." unless the key is exactly 32 bytes.
    explicit CursorCipher(std::span<const std::uint8_t> key);

    // Sending side. Throws VarnoError "Cursor sequence exhausted." once the counter has reached its
    // end, and passes errors of the cryptography library through; a counter value is spent even
    // when sealing fails.
    std::array<std::uint8_t, datagramSize> seal(const CursorPosition& position);

    // Viewer side: the position of a datagram that is 34 bytes, carries a counter above the last
    // accepted one, authenticates and decodes; none otherwise, with the counter left unchanged.
    std::optional<CursorPosition> open(std::span<const std::uint8_t> datagram);

    // For tests of the counter's end.
    void setSentForTesting(std::uint64_t sent) { sent_ = sent; }

  private:
    platform::crypto::AesGcm box_;
    std::uint64_t sent_ = 0;
    std::uint64_t received_ = 0;
};

}  // namespace morvane::link

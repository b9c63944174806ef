/*
 * Makes random session identifiers and writes them as UUID text.
 */
#include "viewer/session_id.h"

#include "platform/crypto/secure_random.h"

namespace morvane::viewer {

SessionID SessionID::random() {
    Bytes bytes{};
    platform::crypto::randomBytes(bytes);
    // Fixes the version digit to 4, so 0xA7 becomes 0x47; the next line sets the top two bits to
    // binary 10, so 0xFF becomes 0xBF.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
    return SessionID(bytes);
}

std::string SessionID::text() const {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        // Four hyphens and 32 digits fill the 36 reserved characters.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(digits[bytes_[i] >> 4]);
        out.push_back(digits[bytes_[i] & 0x0f]);
    }
    return out;
}

}  // namespace morvane::viewer

#pragma once

#include <cstdint>
#include <optional>

namespace morvane::link {

// The first byte of every decrypted session message; the rest is the payload.
enum class Message : std::uint8_t {
    hello = 1,
    frame = 2,
    acknowledgement = 3,
    ping = 4,
    pong = 5,
    cursorSetup = 6,
    cursorShape = 7,
    brightness = 8,
    usage = 9,
};

// The case for codes 1 to 9, none for any other byte.
constexpr std::optional<Message> messageFromRaw(std::uint8_t raw) {
    if (raw < 1 || raw > 9) return std::nullopt;
    return static_cast<Message>(raw);
}

constexpr std::uint8_t rawValue(Message message) {
    return static_cast<std::uint8_t>(message);
}

}  // namespace morvane::link

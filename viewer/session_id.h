#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace morvane::viewer {

// The identifier of one display session: a random (version 4) UUID. The engine makes one for every
// accepted connection and names the session with it in every callback, so its owner can tell the
// events of an ended session from those of the next.
class SessionID {
  public:
    using Bytes = std::array<std::uint8_t, 16>;

    // A fresh identifier from the secure random source.
    static SessionID random();
    explicit SessionID(const Bytes& bytes) : bytes_(bytes) {}

    const Bytes& bytes() const { return bytes_; }
    // The canonical text: 8-4-4-4-12 upper-case hexadecimal digits.
    std::string text() const;

    friend bool operator==(const SessionID&, const SessionID&) = default;
    friend auto operator<=>(const SessionID&, const SessionID&) = default;

  private:
    Bytes bytes_;
};

}  // namespace morvane::viewer

template <>
struct std::hash<morvane::viewer::SessionID> {
    std::size_t operator()(const morvane::viewer::SessionID& id) const noexcept {
        std::size_t value = 0;
        for (auto byte : id.bytes())
            value = value * 131 + byte;
        return value;
    }
};

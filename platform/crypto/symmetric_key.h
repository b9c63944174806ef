#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace morvane::platform::crypto {

// 256 bits of key material: a symmetric key or a shared secret. The bytes are wiped when the key is
// released or overwritten, and the type offers no way to print them.
class SymmetricKey {
  public:
    static constexpr std::size_t size = 32;

    // All zero; fill it through mutableBytes().
    SymmetricKey() = default;
    // Exactly 32 bytes; any other length throws std::invalid_argument.
    explicit SymmetricKey(std::span<const std::uint8_t> bytes);
    // 32 bytes from the secure random source.
    static SymmetricKey random();

    SymmetricKey(const SymmetricKey& other) = default;
    SymmetricKey& operator=(const SymmetricKey& other);
    ~SymmetricKey();

    std::span<const std::uint8_t, size> bytes() const { return bytes_; }
    std::span<std::uint8_t, size> mutableBytes() { return bytes_; }

    // Compared in constant time.
    friend bool operator==(const SymmetricKey& a, const SymmetricKey& b);

  private:
    std::array<std::uint8_t, size> bytes_{};
};

}  // namespace morvane::platform::crypto

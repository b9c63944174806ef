/*
 * Packs the port and the key into 34 bytes and reads them back, with the port at offset 0 and the
 * key at offset 2.
 */
#include "link/cursor_setup.h"

#include "link/big_endian.h"

namespace morvane::link {

std::vector<std::uint8_t> CursorSetup::data() const {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(size);
    appendBigEndian16(bytes, port);
    bytes.insert(bytes.end(), key.bytes().begin(), key.bytes().end());
    return bytes;
}

std::optional<CursorSetup> CursorSetup::fromData(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != size) return std::nullopt;
    CursorSetup setup;
    setup.port = readBigEndian16(bytes.data());
    // The size check above leaves exactly 32 bytes for the key.
    setup.key = platform::crypto::SymmetricKey(bytes.subspan(2));
    return setup;
}

}  // namespace morvane::link

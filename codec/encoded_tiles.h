#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace morvane::codec {

// What a desktop-update encoder produces: the finished packet, ready to travel as the payload of a
// frame message, with how many tiles it lists and how long scanning and encoding took.
struct EncodedTiles {
    std::vector<std::uint8_t> packet;
    // Tiles listed in the packet.
    std::int64_t count = 0;
    // Tiles of the whole picture.
    std::int64_t total = 0;
    // From the start of the call to the end of the change scan.
    double scanMilliseconds = 0;
    // From the end of the change scan to the finished packet.
    double encodeMilliseconds = 0;

    EncodedTiles() = default;
    EncodedTiles(std::vector<std::uint8_t> packet, std::int64_t count, std::int64_t total,
                 double scanMilliseconds, double encodeMilliseconds)
        : packet(std::move(packet)),
          count(count),
          total(total),
          scanMilliseconds(scanMilliseconds),
          encodeMilliseconds(encodeMilliseconds) {}
};

// Milliseconds between two readings of the uptime clock in nanoseconds.
inline double millisecondsBetween(std::uint64_t start, std::uint64_t end) {
    return static_cast<double>(end - start) / 1'000'000.0;
}

}  // namespace morvane::codec

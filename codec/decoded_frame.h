#pragma once

#include <cstdint>
#include <vector>

namespace morvane::codec {

// One whole frame as the whole-frame codec decodes it: tightly packed B, G, R, A pixels, rows from
// top to bottom, exactly width x height x 4 bytes.
struct DecodedFrame {
    std::uint64_t id = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::vector<std::uint8_t> pixels;
};

}  // namespace morvane::codec

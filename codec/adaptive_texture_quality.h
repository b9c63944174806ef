#pragma once

#include <cstdint>

#include "codec/desktop_texture_format.h"

namespace morvane::codec {

// Chooses BC7 or BC1 for the texture encoder: three slow dense updates in a row (each fast or
// sparse update takes one back) move it to BC1, two quiet seconds without a dense update bring it
// back to BC7. A dense update changes at least a quarter of the picture's tiles.
struct AdaptiveTextureQuality {
    DesktopTextureFormat format = DesktopTextureFormat::bc7;
    // Recent slow dense updates, never below 0.
    std::int64_t pressure = 0;
    // Uptime in nanoseconds of the last dense update.
    std::uint64_t lastMotion = 0;

    // Reports one sent texture update; `now` is the uptime in nanoseconds.
    void observe(DesktopTextureFormat sentFormat, std::int64_t tiles, std::int64_t total,
                 double ackMilliseconds, double encodeMilliseconds, std::uint64_t now);
    // True when it switched back to BC7.
    bool recoverIfQuiet(std::uint64_t now);
};

}  // namespace morvane::codec

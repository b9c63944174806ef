/*
 * Trades texture quality for speed: observe counts slow reports and drops to BC1, while the way
 * back needs separate calls to recoverIfQuiet, timed on the same clock.
 */
#include "codec/adaptive_texture_quality.h"

namespace morvane::codec {

namespace {

constexpr double slowAcknowledgementMilliseconds = 32.0;
constexpr double slowEncodeMilliseconds = 16.7;
constexpr std::int64_t pressureForBC1 = 3;
constexpr std::uint64_t quietNanoseconds = 2'000'000'000;

}  // namespace

void AdaptiveTextureQuality::observe(DesktopTextureFormat sentFormat, std::int64_t tiles, std::int64_t total,
                                     double ackMilliseconds, double encodeMilliseconds, std::uint64_t now) {
    // A report for the other format says nothing about the current one.
    if (sentFormat != format || total <= 0) return;
    const bool dense = tiles * 4 >= total;
    // Kept up under BC1 too, as this time holds off recoverIfQuiet.
    if (dense) lastMotion = now;
    if (format == DesktopTextureFormat::bc1) return;
    if (dense &&
        (ackMilliseconds > slowAcknowledgementMilliseconds || encodeMilliseconds > slowEncodeMilliseconds)) {
        pressure += 1;
        if (pressure >= pressureForBC1) {
            format = DesktopTextureFormat::bc1;
            pressure = 0;
        }
    } else if (pressure > 0) {
        pressure -= 1;
    }
}

bool AdaptiveTextureQuality::recoverIfQuiet(std::uint64_t now) {
    // Testing the order first keeps the unsigned difference from wrapping into a huge quiet time.
    if (format != DesktopTextureFormat::bc1 || now < lastMotion || now - lastMotion < quietNanoseconds)
        return false;
    format = DesktopTextureFormat::bc7;
    pressure = 0;
    return true;
}

}  // namespace morvane::codec

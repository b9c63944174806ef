/*
 * Converts usage figures to and from a fixed binary payload and into a readable line. data writes
 * the fields at the offsets where fromData reads them, so a change to one layout needs the same
 * change in the other. Shares pass through permille on the way out and are divided by 1000 on the
 * way in, so a round trip keeps three decimals: 0.1234 comes back as 0.123.
 */
#include "diagnostics/system_usage.h"

#include "link/big_endian.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace morvane::diagnostics {

namespace {

// printf's "%.0f": the nearest whole number, exact ties to even; written with a full stop and no
// grouping whatever the locale.
std::string wholeNumber(double value) {
    // The largest double has 309 digits before the point, so 400 chars hold any value; to_chars
    // adds no terminator, hence the length taken from result.ptr.
    char buffer[400];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 0);
    return std::string(buffer, result.ptr);
}

}  // namespace

std::optional<SystemUsage::Pressure> pressureFromRaw(std::uint8_t raw) {
    if (raw > 2) return std::nullopt;
    return static_cast<SystemUsage::Pressure>(raw);
}

std::string_view name(SystemUsage::Pressure pressure) {
    switch (pressure) {
        case SystemUsage::Pressure::normal:
            return "normal";
        case SystemUsage::Pressure::elevated:
            return "elevated";
        case SystemUsage::Pressure::high:
            return "high";
    }
    return "normal";
}

std::uint32_t SystemUsage::megabytes(std::uint64_t bytes) {
    // The cap is applied while the value still has 64 bits: 2^52 bytes give 2^32 MB, which a plain
    // cast would turn into 0.
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(bytes >> 20, std::numeric_limits<std::uint32_t>::max()));
}

std::uint16_t SystemUsage::permille(double share) {
    // Positive infinity also gives 0 here, not 1000, because this test comes before the cap.
    if (!std::isfinite(share) || share < 0) return 0;
    return static_cast<std::uint16_t>(std::round(std::min(share, 1.0) * 1000));
}

std::array<std::uint8_t, SystemUsage::payloadSize> SystemUsage::data() const {
    std::array<std::uint8_t, payloadSize> out{};
    link::writeBigEndian16(out.data(), permille(appCPU));
    link::writeBigEndian16(out.data() + 2, permille(systemCPU));
    link::writeBigEndian32(out.data() + 4, appMemoryMB);
    link::writeBigEndian32(out.data() + 8, usedMemoryMB);
    link::writeBigEndian32(out.data() + 12, totalMemoryMB);
    out[16] = static_cast<std::uint8_t>(pressure);
    return out;
}

std::optional<SystemUsage> SystemUsage::fromData(std::span<const std::uint8_t> payload) {
    // Checked first because the reads below go up to byte 16 without looking at the length.
    if (payload.size() != payloadSize) return std::nullopt;
    std::uint32_t app = link::readBigEndian16(payload.data());
    std::uint32_t system = link::readBigEndian16(payload.data() + 2);
    std::uint32_t total = link::readBigEndian32(payload.data() + 12);
    if (app > 1000 || system > 1000 || total == 0) return std::nullopt;
    auto level = pressureFromRaw(payload[16]);
    if (!level) return std::nullopt;
    SystemUsage usage;
    usage.appCPU = app / 1000.0;
    usage.systemCPU = system / 1000.0;
    usage.appMemoryMB = link::readBigEndian32(payload.data() + 4);
    usage.usedMemoryMB = std::min(link::readBigEndian32(payload.data() + 8), total);
    usage.totalMemoryMB = total;
    usage.pressure = *level;
    return usage;
}

std::string SystemUsage::summary() const {
    return "Morvane CPU " + wholeNumber(appCPU * 100) + "%, memory " + std::to_string(appMemoryMB) +
           " MB; whole Mac CPU " + wholeNumber(systemCPU * 100) + "%, memory " +
           std::to_string(usedMemoryMB) + " of " + std::to_string(totalMemoryMB) + " MB in use, pressure " +
           std::string(name(pressure));
}

}  // namespace morvane::diagnostics

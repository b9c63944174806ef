#include "diagnostics/system_usage.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace morvane::diagnostics {

namespace {

void putBig(std::uint8_t* out, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) {
        out[i] = static_cast<std::uint8_t>(value & 0xff);
        value >>= 8;
    }
}

std::uint32_t getBig(const std::uint8_t* in, int bytes) {
    std::uint32_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | in[i];
    return value;
}

// printf's "%.0f": the nearest whole number, exact ties to even; written with a full stop and no
// grouping whatever the locale.
std::string wholeNumber(double value) {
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
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(bytes >> 20, std::numeric_limits<std::uint32_t>::max()));
}

std::uint16_t SystemUsage::permille(double share) {
    if (!std::isfinite(share) || share < 0) return 0;
    return static_cast<std::uint16_t>(std::round(std::min(share, 1.0) * 1000));
}

std::array<std::uint8_t, SystemUsage::payloadSize> SystemUsage::data() const {
    std::array<std::uint8_t, payloadSize> out{};
    putBig(out.data(), permille(appCPU), 2);
    putBig(out.data() + 2, permille(systemCPU), 2);
    putBig(out.data() + 4, appMemoryMB, 4);
    putBig(out.data() + 8, usedMemoryMB, 4);
    putBig(out.data() + 12, totalMemoryMB, 4);
    out[16] = static_cast<std::uint8_t>(pressure);
    return out;
}

std::optional<SystemUsage> SystemUsage::fromData(std::span<const std::uint8_t> payload) {
    if (payload.size() != payloadSize) return std::nullopt;
    std::uint32_t app = getBig(payload.data(), 2);
    std::uint32_t system = getBig(payload.data() + 2, 2);
    std::uint32_t total = getBig(payload.data() + 12, 4);
    if (app > 1000 || system > 1000 || total == 0) return std::nullopt;
    auto level = pressureFromRaw(payload[16]);
    if (!level) return std::nullopt;
    SystemUsage usage;
    usage.appCPU = app / 1000.0;
    usage.systemCPU = system / 1000.0;
    usage.appMemoryMB = getBig(payload.data() + 4, 4);
    usage.usedMemoryMB = std::min(getBig(payload.data() + 8, 4), total);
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

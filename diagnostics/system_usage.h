#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace morvane::diagnostics {

// How busy the Viewer's machine is: the payload of the session's usage message, sent every two
// seconds while a session runs.
//
// On the wire (17 bytes, big-endian): appCPU and systemCPU in thousandths (2 bytes each), the three
// memory figures in MB (4 bytes each), then the pressure byte.
struct SystemUsage {
    enum class Pressure : std::uint8_t { normal = 0, elevated = 1, high = 2 };

    static constexpr std::size_t payloadSize = 17;

    double appCPU = 0;     // this process's share of all processor time, 0...1
    double systemCPU = 0;  // the whole machine's busy share, 0...1
    std::uint32_t appMemoryMB = 0;
    std::uint32_t usedMemoryMB = 0;
    std::uint32_t totalMemoryMB = 0;
    Pressure pressure = Pressure::normal;

    std::array<std::uint8_t, payloadSize> data() const;
    // The receiving side's reader: none for another length, a share above 1000 thousandths, a total
    // memory of 0 or an unknown pressure byte. Used memory is capped at the total.
    static std::optional<SystemUsage> fromData(std::span<const std::uint8_t> payload);
    // One line for a report or log on the receiving side.
    std::string summary() const;

    // A byte count in MB (2^20 bytes, rounded down), capped at the largest 32-bit value.
    static std::uint32_t megabytes(std::uint64_t bytes);
    // A share in thousandths: 0 for a negative or non-finite share, at most 1000, halves away from
    // zero.
    static std::uint16_t permille(double share);

    friend bool operator==(const SystemUsage&, const SystemUsage&) = default;
};

// The level for a raw byte 0...2; none for 3 and above.
std::optional<SystemUsage::Pressure> pressureFromRaw(std::uint8_t raw);
// "normal", "elevated" or "high".
std::string_view name(SystemUsage::Pressure pressure);

}  // namespace morvane::diagnostics

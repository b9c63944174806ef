#pragma once

#include "diagnostics/usage_readings.h"

namespace morvane::diagnostics {

// The Linux kernel's readings: the files under /proc, the process CPU clock and sysconf.
class ProcUsageReadings final : public UsageReadings {
  public:
    std::uint64_t uptimeNanoseconds() override;
    std::uint64_t processCpuNanoseconds() override;
    unsigned activeProcessorCount() override;
    std::optional<std::uint64_t> physicalMemoryBytes() override;
    std::optional<std::string> cpuStatistics() override;
    std::optional<std::string> memoryInformation() override;
    std::optional<std::string> processStatus() override;
    std::optional<std::string> memoryPressure() override;
};

}  // namespace morvane::diagnostics

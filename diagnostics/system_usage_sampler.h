#pragma once

#include "diagnostics/system_usage.h"
#include "diagnostics/usage_parser.h"
#include "diagnostics/usage_readings.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace morvane::diagnostics {

// Measures the machine's usage over the interval since the previous successful sample (or since
// construction). Not locked: one sampler belongs to one session and is used on its queue only.
class SystemUsageSampler {
  public:
    // Takes the baseline readings of this machine now.
    SystemUsageSampler();
    explicit SystemUsageSampler(std::shared_ptr<UsageReadings> readings);

    // The usage since the last successful sample, or none when something could not be read or the
    // uptime has not advanced; a failed sample leaves the baseline as it was, so the next one
    // measures over the longer interval.
    std::optional<SystemUsage> sample();

  private:
    std::optional<CpuTicks> cpuTicks();

    std::shared_ptr<UsageReadings> readings_;
    double cores_;
    std::uint64_t lastWall_;
    std::uint64_t lastProcess_;
    std::optional<CpuTicks> lastTicks_;
};

}  // namespace morvane::diagnostics

#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace morvane::diagnostics {

// Where the usage sampler takes its measurements from. The machine's own readings come from the
// kernel's files; tests give fixed readings so that the arithmetic can be checked exactly.
class UsageReadings {
  public:
    virtual ~UsageReadings() = default;

    // Monotonic uptime.
    virtual std::uint64_t uptimeNanoseconds() = 0;
    // Processor time used by this process (CLOCK_PROCESS_CPUTIME_ID).
    virtual std::uint64_t processCpuNanoseconds() = 0;
    virtual unsigned activeProcessorCount() = 0;
    // Installed memory; none when the system does not say.
    virtual std::optional<std::uint64_t> physicalMemoryBytes() = 0;
    // The texts of /proc/stat, /proc/meminfo, /proc/self/status and /proc/pressure/memory; none when
    // a file cannot be read.
    virtual std::optional<std::string> cpuStatistics() = 0;
    virtual std::optional<std::string> memoryInformation() = 0;
    virtual std::optional<std::string> processStatus() = 0;
    virtual std::optional<std::string> memoryPressure() = 0;

    // The readings of this machine.
    static std::shared_ptr<UsageReadings> system();
};

}  // namespace morvane::diagnostics

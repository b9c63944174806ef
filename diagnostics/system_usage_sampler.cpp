#include "diagnostics/system_usage_sampler.h"

#include <algorithm>

namespace morvane::diagnostics {

SystemUsageSampler::SystemUsageSampler() : SystemUsageSampler(UsageReadings::system()) {}

SystemUsageSampler::SystemUsageSampler(std::shared_ptr<UsageReadings> readings)
    : readings_(std::move(readings)),
      cores_(readings_->activeProcessorCount() < 2 ? 1.0
                                                   : static_cast<double>(readings_->activeProcessorCount())),
      lastWall_(readings_->uptimeNanoseconds()),
      lastProcess_(readings_->processCpuNanoseconds()),
      lastTicks_(cpuTicks()) {}

std::optional<CpuTicks> SystemUsageSampler::cpuTicks() {
    auto text = readings_->cpuStatistics();
    if (!text) return std::nullopt;
    return UsageParser::cpuTicks(*text);
}

std::optional<SystemUsage> SystemUsageSampler::sample() {
    const std::uint64_t now = readings_->uptimeNanoseconds();
    const std::uint64_t process = readings_->processCpuNanoseconds();
    auto ticks = cpuTicks();
    if (!ticks) return std::nullopt;
    if (!lastTicks_) {
        // The tick counts could not be read at construction: without a baseline the machine's load
        // cannot be worked out, so this call takes one and the next call measures from here,
        // rather than the sampler staying silent for the rest of the session.
        lastWall_ = now;
        lastProcess_ = process;
        lastTicks_ = ticks;
        return std::nullopt;
    }
    if (now <= lastWall_) return std::nullopt;

    auto meminfo = readings_->memoryInformation();
    std::optional<std::uint64_t> usedBytes = meminfo ? UsageParser::usedMemoryBytes(*meminfo) : std::nullopt;
    if (!usedBytes) return std::nullopt;
    auto status = readings_->processStatus();
    std::optional<std::uint64_t> appBytes = status ? UsageParser::appMemoryBytes(*status) : std::nullopt;
    if (!appBytes) return std::nullopt;
    // A total of 0 would make the receiver refuse the payload: better to send nothing this time.
    auto physical = readings_->physicalMemoryBytes();
    if (!physical || *physical == 0) return std::nullopt;

    double appCPU =
        static_cast<double>(process - lastProcess_) / static_cast<double>(now - lastWall_) / cores_;
    const std::uint32_t totalTicks = ticks->total - lastTicks_->total;
    double systemCPU = totalTicks == 0
                           ? 0.0
                           : static_cast<double>(static_cast<std::uint32_t>(ticks->busy - lastTicks_->busy)) /
                                 static_cast<double>(totalTicks);

    lastWall_ = now;
    lastProcess_ = process;
    lastTicks_ = ticks;

    SystemUsage usage;
    usage.appCPU = std::min(appCPU, 1.0);
    usage.systemCPU = std::min(systemCPU, 1.0);
    usage.appMemoryMB = SystemUsage::megabytes(*appBytes);
    usage.usedMemoryMB = SystemUsage::megabytes(std::min(*usedBytes, *physical));
    usage.totalMemoryMB = SystemUsage::megabytes(*physical);
    auto psi = readings_->memoryPressure();
    usage.pressure = psi ? UsageParser::pressure(*psi) : SystemUsage::Pressure::normal;
    return usage;
}

}  // namespace morvane::diagnostics

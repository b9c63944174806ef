#pragma once

#include "diagnostics/system_usage.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace morvane::diagnostics {

// The machine's processor time in clock ticks, as 32-bit counters that may wrap around.
struct CpuTicks {
    std::uint32_t busy = 0;
    std::uint32_t total = 0;
};

// Readers of the kernel's texts. Each gives none (or the normal level) for a text that is missing
// a figure or holds one that is not a plain number, never a guess.
struct UsageParser {
    // The first line of /proc/stat ("cpu  user nice system idle iowait irq softirq steal ..."): busy
    // is user + nice + system + irq + softirq + steal, total is busy + idle + iowait. Guest time is
    // already part of user and nice. At least the first four figures must be present.
    static std::optional<CpuTicks> cpuTicks(std::string_view stat);
    // /proc/meminfo: MemTotal minus MemAvailable (never below 0), in bytes.
    static std::optional<std::uint64_t> usedMemoryBytes(std::string_view meminfo);
    // /proc/self/status: the process's own memory, the counterpart of a physical footprint:
    // resident anonymous memory (RssAnon, required) plus resident shared memory (RssShmem, where the
    // graphics driver keeps mapped buffers) plus what is swapped out (VmSwap), in bytes.
    static std::optional<std::uint64_t> appMemoryBytes(std::string_view status);
    // /proc/pressure/memory. "some" is the share of time in which at least one task waited for
    // memory, "full" the share in which every runnable task did, each over the last 10 seconds:
    //   full avg10 >= 10 %  -> high      (the machine is thrashing)
    //   some avg10 >= 10 %  -> elevated  (memory is being reclaimed under load)
    //   otherwise, or when the text cannot be read  -> normal
    static SystemUsage::Pressure pressure(std::string_view psi);

    static constexpr double highFullStallPercent = 10.0;
    static constexpr double elevatedSomeStallPercent = 10.0;
};

}  // namespace morvane::diagnostics

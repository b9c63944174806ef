/*
 * Answers the usage queries from the running Linux system, each call taking a fresh reading with
 * nothing cached. The four text readings hand back the raw contents of a /proc file through
 * readFile and leave parsing to the caller. The optional results are empty when the system gives
 * no usable answer.
 */
#include "diagnostics/proc_usage_readings.h"

#include "platform/dispatch/clock.h"
#include "platform/dispatch/parallel_loop.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace morvane::diagnostics {

namespace {

// The kernel's files are small; the bound keeps a surprise from costing more than a glance.
constexpr std::size_t maximumFileSize = 64 * 1024;

std::optional<std::string> readFile(const char* path) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[4096];
    // The bound is tested before each read, so the text can end up to 4095 bytes above it: at
    // 65535 bytes one more read of 4096 is still allowed.
    while (text.size() < maximumFileSize) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            ::close(fd);
            // A failed read drops what was gathered so far, so a caller gets no half-read file
            // marked as a result.
            return std::nullopt;
        }
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

}  // namespace

std::shared_ptr<UsageReadings> UsageReadings::system() {
    return std::make_shared<ProcUsageReadings>();
}

std::uint64_t ProcUsageReadings::uptimeNanoseconds() {
    return platform::dispatch::uptimeNanoseconds();
}

std::uint64_t ProcUsageReadings::processCpuNanoseconds() {
    timespec now{};
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now) != 0) return 0;
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000ull +
           static_cast<std::uint64_t>(now.tv_nsec);
}

unsigned ProcUsageReadings::activeProcessorCount() {
    return platform::dispatch::activeProcessorCount();
}

std::optional<std::uint64_t> ProcUsageReadings::physicalMemoryBytes() {
    long pages = sysconf(_SC_PHYS_PAGES);
    long pageSize = sysconf(_SC_PAGESIZE);
    // sysconf reports failure as -1, which must not reach the unsigned casts. Widening both
    // factors first keeps the product in 64 bits even where long has 32.
    if (pages <= 0 || pageSize <= 0) return std::nullopt;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

std::optional<std::string> ProcUsageReadings::cpuStatistics() {
    return readFile("/proc/stat");
}

std::optional<std::string> ProcUsageReadings::memoryInformation() {
    return readFile("/proc/meminfo");
}

std::optional<std::string> ProcUsageReadings::processStatus() {
    return readFile("/proc/self/status");
}

std::optional<std::string> ProcUsageReadings::memoryPressure() {
    return readFile("/proc/pressure/memory");
}

}  // namespace morvane::diagnostics

// Apart from the benchmarks themselves: the kernel's own tcp_info, with the counters below, does not
// mix with the C library's TCP header that other headers bring in.
#include "bench/tcp_counts.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

namespace morvane::bench {

std::optional<std::array<double, 3>> busiestConnection() {
    std::optional<std::array<double, 3>> busiest;
    std::uint64_t mostBytes = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        const int fd = std::atoi(entry.path().filename().c_str());
        tcp_info info{};
        socklen_t length = sizeof info;
        if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
            length < offsetof(tcp_info, tcpi_sndbuf_limited) + sizeof info.tcpi_sndbuf_limited)
            continue;
        if (busiest && info.tcpi_bytes_acked < mostBytes) continue;
        mostBytes = info.tcpi_bytes_acked;
        busiest = std::array<double, 3>{static_cast<double>(info.tcpi_busy_time),
                                        static_cast<double>(info.tcpi_rwnd_limited),
                                        static_cast<double>(info.tcpi_sndbuf_limited)};
    }
    return busiest;
}

}  // namespace morvane::bench

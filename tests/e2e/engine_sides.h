#pragma once

// Helpers of the engine's end-to-end tests: the Viewer runs its engine in one namespace of a cable
// pair, the Host driver in the other, each in a child that reports through its exit code.

#include "link/cable_address.h"
#include "tests/support/child_require.h"
#include "tests/support/net_namespace.h"
#include "tools/host_session.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

namespace morvane::engine_e2e {

inline link::WiredAddress linkOf(const testing::CableSide& side, bool ipv6) {
    return link::WiredAddress(side.interfaceName, ipv6 ? side.ipv6Address : side.ipv4Address,
                              side.interfaceIndex);
}

// The Host driver: finds the Viewer on its link and streams a session of fresh updates with the
// options; prints and returns its report, none when no Viewer answered within 20 s.
inline std::optional<tools::HostReport> hostSession(const link::WiredAddress& link,
                                                    const tools::HostDriverOptions& options) {
    auto viewer = tools::findViewer({link}, std::chrono::seconds(20));
    if (!viewer) return std::nullopt;
    tools::FramePackets packets(options.width, options.height, options.changedShare);
    auto report = tools::runHostSession(*viewer, packets, options);
    std::fprintf(stderr, "host:\n%s\n", report.summary().c_str());
    return report;
}

// A one-way pipe between processes, made in the parent before the forks: one side says something
// happened, the other checks without blocking or waits.
class Signal {
  public:
    Signal() {
        if (pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
    }
    ~Signal() {
        for (int fd : fds_)
            if (fd >= 0) close(fd);
    }
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;

    void notify() const {
        if (write(fds_[1], "s", 1) != 1) std::perror("signal");
    }
    // True once a notification has arrived; waits up to the timeout for it.
    bool wait(std::chrono::milliseconds timeout) const {
        pollfd entry{fds_[0], POLLIN, 0};
        if (poll(&entry, 1, static_cast<int>(timeout.count())) != 1) return false;
        char byte;
        return read(fds_[0], &byte, 1) == 1;
    }

  private:
    int fds_[2] = {-1, -1};
};

}  // namespace morvane::engine_e2e

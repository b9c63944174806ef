#pragma once

// A plain UDP socket on a loopback address, and a descriptor count, for the socket tests of this
// folder that run without network namespaces.

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace morvane::link::testing {

// The descriptors this process has open.
inline int openDescriptors() {
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (dirent* entry = readdir(dir))
        count += entry->d_name[0] != '.';
    closedir(dir);
    return count - 1;  // the directory's own descriptor
}

// Waits up to two seconds for the count to come back to the expected one (queues close their
// descriptors on their own threads).
inline bool waitForDescriptors(int expected) {
    for (int i = 0; i < 200; ++i) {
        if (openDescriptors() == expected) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class LoopbackUdpSocket {
  public:
    struct Received {
        std::vector<std::uint8_t> bytes;
        std::string address;
        std::uint16_t port = 0;
    };

    // Bound to the given loopback address (127.0.0.1 or ::1 by default) on an ephemeral port.
    explicit LoopbackUdpSocket(bool ipv6 = false, const char* address = nullptr) : ipv6_(ipv6) {
        fd_ = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_storage own = make(address, 0);
        bind(fd_, reinterpret_cast<sockaddr*>(&own), length());
    }
    ~LoopbackUdpSocket() { close(fd_); }
    LoopbackUdpSocket(const LoopbackUdpSocket&) = delete;
    LoopbackUdpSocket& operator=(const LoopbackUdpSocket&) = delete;

    std::uint16_t port() const {
        sockaddr_storage own{};
        socklen_t size = sizeof own;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&own), &size);
        return ntohs(ipv6_ ? reinterpret_cast<sockaddr_in6&>(own).sin6_port
                           : reinterpret_cast<sockaddr_in&>(own).sin_port);
    }

    // To the family's loopback address. Returns whether the whole datagram went.
    bool send(std::span<const std::uint8_t> bytes, std::uint16_t port) const {
        sockaddr_storage to = make(nullptr, port);
        return sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), length()) ==
               static_cast<ssize_t>(bytes.size());
    }

    std::optional<Received> receive(std::chrono::milliseconds timeout = std::chrono::seconds(2)) const {
        pollfd poller{fd_, POLLIN, 0};
        if (poll(&poller, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
        Received received;
        received.bytes.resize(2048);
        sockaddr_storage from{};
        socklen_t size = sizeof from;
        ssize_t count = recvfrom(fd_, received.bytes.data(), received.bytes.size(), 0,
                                 reinterpret_cast<sockaddr*>(&from), &size);
        if (count < 0) return std::nullopt;
        received.bytes.resize(static_cast<std::size_t>(count));
        char text[INET6_ADDRSTRLEN] = {};
        if (ipv6_) {
            auto& v6 = reinterpret_cast<sockaddr_in6&>(from);
            inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
            received.port = ntohs(v6.sin6_port);
        } else {
            auto& v4 = reinterpret_cast<sockaddr_in&>(from);
            inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
            received.port = ntohs(v4.sin_port);
        }
        received.address = text;
        return received;
    }

  private:
    sockaddr_storage make(const char* address, std::uint16_t port) const {
        sockaddr_storage storage{};
        if (ipv6_) {
            auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
            v6.sin6_family = AF_INET6;
            inet_pton(AF_INET6, address ? address : "::1", &v6.sin6_addr);
            v6.sin6_port = htons(port);
        } else {
            auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
            v4.sin_family = AF_INET;
            inet_pton(AF_INET, address ? address : "127.0.0.1", &v4.sin_addr);
            v4.sin_port = htons(port);
        }
        return storage;
    }
    socklen_t length() const { return ipv6_ ? sizeof(sockaddr_in6) : sizeof(sockaddr_in); }

    bool ipv6_;
    int fd_;
};

}  // namespace morvane::link::testing

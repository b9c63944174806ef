#pragma once

#include <cstdint>
#include <span>

namespace morvane::platform::net {

// An rtnetlink socket (NETLINK_ROUTE) of the calling thread's network namespace. Move-only; closes
// its descriptor when released.
class NetlinkSocket {
  public:
    // Subscribes to the given multicast groups (RTMGRP_* bits, 0 for none). A blocking socket gives
    // up a receive after the timeout. Throws std::system_error.
    static NetlinkSocket open(std::uint32_t groups, bool nonBlocking, int receiveTimeoutMilliseconds = 2000);

    NetlinkSocket(NetlinkSocket&& other) noexcept;
    NetlinkSocket& operator=(NetlinkSocket&& other) noexcept;
    NetlinkSocket(const NetlinkSocket&) = delete;
    NetlinkSocket& operator=(const NetlinkSocket&) = delete;
    ~NetlinkSocket();

    int fd() const { return fd_; }

    // Sends one request to the kernel: a header of the type and flags, then the payload. Throws
    // std::system_error.
    void send(std::uint16_t type, std::uint16_t flags, std::uint32_t sequence,
              std::span<const std::uint8_t> payload);

    // Receives one datagram from the kernel into the buffer and returns its size, or a negative
    // error number (-EAGAIN when nothing is waiting or the timeout passed, -ENOBUFS when the kernel
    // dropped notifications, -EMSGSIZE for a datagram larger than the buffer). Datagrams that did
    // not come from the kernel are dropped; interrupted calls are repeated.
    long receive(std::span<std::uint8_t> buffer);

    // Large enough for any datagram the kernel sends on this socket.
    static constexpr std::size_t bufferSize = 65536;

  private:
    explicit NetlinkSocket(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace morvane::platform::net

/*
 * Owns one routing netlink descriptor and moves whole datagrams through it. open configures and
 * binds the descriptor, send frames a payload behind a netlink header, and receive hands back one
 * datagram from the kernel. Failures while opening or sending are thrown through check, whereas
 * receive returns them as negative numbers, so that callers can treat an empty queue or lost
 * notifications as ordinary results.
 */
#include "platform/net/netlink_socket.h"

#include "platform/net/check.h"

#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace morvane::platform::net {

NetlinkSocket NetlinkSocket::open(std::uint32_t groups, bool nonBlocking, int receiveTimeoutMilliseconds) {
    int type = SOCK_RAW | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0);
    // The descriptor gets its owner at once, so it is closed if a later step throws.
    NetlinkSocket socket(
        static_cast<int>(check(::socket(AF_NETLINK, type, NETLINK_ROUTE), "netlink socket")));
    if (!nonBlocking) {
        // Splits milliseconds into seconds and microseconds: 2500 becomes 2 and 500000.
        timeval timeout{receiveTimeoutMilliseconds / 1000, (receiveTimeoutMilliseconds % 1000) * 1000};
        check(setsockopt(socket.fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout), "netlink timeout");
    }
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = groups;
    check(bind(socket.fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local), "netlink bind");
    return socket;
}

// The source is left with -1, which its destructor skips, so the descriptor is closed once.
NetlinkSocket::NetlinkSocket(NetlinkSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

NetlinkSocket& NetlinkSocket::operator=(NetlinkSocket&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

NetlinkSocket::~NetlinkSocket() {
    if (fd_ >= 0) ::close(fd_);
}

void NetlinkSocket::send(std::uint16_t type, std::uint16_t flags, std::uint32_t sequence,
                         std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> message(NLMSG_SPACE(payload.size()), 0);
    nlmsghdr header{};
    // The length field leaves out trailing padding, while the buffer includes it: a payload of 5
    // bytes gives a length of 21 in a message of 24.
    header.nlmsg_len = static_cast<std::uint32_t>(NLMSG_LENGTH(payload.size()));
    header.nlmsg_type = type;
    header.nlmsg_flags = flags;
    header.nlmsg_seq = sequence;
    std::memcpy(message.data(), &header, sizeof header);
    if (!payload.empty()) std::memcpy(message.data() + NLMSG_HDRLEN, payload.data(), payload.size());
    // The port number stays 0, which addresses the kernel.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    while (true) {
        ssize_t sent = ::sendto(fd_, message.data(), message.size(), 0,
                                reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
        if (sent >= 0 || errno != EINTR) {
            check(sent, "netlink send");
            return;
        }
    }
}

long NetlinkSocket::receive(std::span<std::uint8_t> buffer) {
    while (true) {
        // Set up anew on each pass, because recvmsg overwrites the address length and flags.
        sockaddr_nl sender{};
        iovec vector{buffer.data(), buffer.size()};
        msghdr message{};
        message.msg_name = &sender;
        message.msg_namelen = sizeof sender;
        message.msg_iov = &vector;
        message.msg_iovlen = 1;
        ssize_t count = ::recvmsg(fd_, &message, 0);
        if (count < 0) {
            if (errno == EINTR) continue;
            // A timed-out blocking receive reports EAGAIN as well.
            return errno == EWOULDBLOCK ? -EAGAIN : -errno;
        }
        // Only the kernel speaks for the interface table.
        if (message.msg_namelen != sizeof sender || sender.nl_family != AF_NETLINK || sender.nl_pid != 0)
            continue;
        // The rest of a truncated datagram is already lost, so the partial bytes are not offered
        // for parsing.
        if (message.msg_flags & MSG_TRUNC) return -EMSGSIZE;
        return count;
    }
}

}  // namespace morvane::platform::net

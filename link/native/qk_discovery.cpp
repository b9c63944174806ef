// The link-scoped datagram sockets of discovery and of the cursor channel.

#include "link/native/qk_socket.h"

#include "link/native/socket_address.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace morvane::link::native {

namespace {

constexpr const char* discoveryGroup = "ff02::114";
constexpr std::size_t maximumSend = 64;
constexpr std::size_t maximumReceive = 1024;

std::int32_t ipv4Options(std::int32_t fd) {
    if (std::int32_t result = socket_set_int(fd, SOL_SOCKET, SO_BROADCAST, 1); result < 0) return result;
    // With a TTL of 1 the first router drops the datagram, so it stays on the local network.
    if (std::int32_t result = socket_set_int(fd, IPPROTO_IP, IP_TTL, 1); result < 0) return result;
    // Makes the kernel attach the arrival interface to a received datagram. Without it
    // arrivalIndex() would return 0 and qk_discovery_receive would refuse the datagram.
    return socket_set_int(fd, IPPROTO_IP, IP_PKTINFO, 1);
}

std::int32_t ipv6Options(std::int32_t fd, unsigned index, bool server) {
    // Keeps IPv4 traffic out of this socket, so an IPv4 socket can hold the same port beside it.
    if (std::int32_t result = socket_set_int(fd, IPPROTO_IPV6, IPV6_V6ONLY, 1); result < 0) return result;
    if (std::int32_t result = socket_set_int(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, 1); result < 0)
        return result;
    if (std::int32_t result = socket_set_int(fd, IPPROTO_IPV6, IPV6_UNICAST_HOPS, 1); result < 0)
        return result;
    if (std::int32_t result = socket_set_int(fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, 1); result < 0)
        return result;
    // Multicast goes out on this link rather than on the one the routing table would pick.
    if (std::int32_t result = socket_set_int(fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, static_cast<int>(index));
        result < 0) {
        return result;
    }
    // Only a server joins the group; a client is finished here.
    if (!server) return 0;
    ipv6_mreq membership{};
    inet_pton(AF_INET6, discoveryGroup, &membership.ipv6mr_multiaddr);
    membership.ipv6mr_interface = index;
    if (setsockopt(fd, IPPROTO_IPV6, IPV6_JOIN_GROUP, &membership, sizeof membership) != 0) return -errno;
    return 0;
}

// The interface a datagram arrived on, from its control messages (the last one wins), or 0.
std::uint32_t arrivalIndex(msghdr& message) {
    // 0 stands for no interface information. It cannot match, because qk_discovery_receive refuses
    // an expected index of 0.
    std::uint32_t index = 0;
    for (cmsghdr* control = CMSG_FIRSTHDR(&message); control != nullptr;
         control = CMSG_NXTHDR(&message, control)) {
        if (control->cmsg_level == IPPROTO_IP && control->cmsg_type == IP_PKTINFO &&
            control->cmsg_len >= CMSG_LEN(sizeof(in_pktinfo))) {
            in_pktinfo info;
            // Copied out because the control data need not be aligned for the structure.
            std::memcpy(&info, CMSG_DATA(control), sizeof info);
            index = static_cast<std::uint32_t>(info.ipi_ifindex);
        } else if (control->cmsg_level == IPPROTO_IPV6 && control->cmsg_type == IPV6_PKTINFO &&
                   control->cmsg_len >= CMSG_LEN(sizeof(in6_pktinfo))) {
            in6_pktinfo info;
            std::memcpy(&info, CMSG_DATA(control), sizeof info);
            index = info.ipi6_ifindex;
        }
    }
    return index;
}

}  // namespace

// Returns a non-blocking descriptor that the caller must close, or a negative error. With server 0
// the socket is bound to the given address; with server 1 the address only selects the family, but
// must still be one that socket_address accepts.
std::int32_t qk_discovery_bound(const char* interfaceName, const char* address, std::uint16_t port,
                                int server) {
    if (server != 0 && server != 1) return -EINVAL;
    std::uint32_t index = socket_interface_index(interfaceName);
    if (index == 0) return -ENXIO;
    sockaddr_storage own;
    socklen_t length;
    if (std::int32_t result = socket_address(address, port, index, own, length); result < 0) return result;
    if (server == 1) {
        // The wildcard address of the link's family; the interface binding keeps it to the link.
        sa_family_t family = own.ss_family;
        // Zero bytes are the wildcard address in both families, and clearing also removes an IPv6
        // scope. `length` stays right because the family does not change.
        std::memset(&own, 0, sizeof own);
        own.ss_family = family;
        if (family == AF_INET) {
            reinterpret_cast<sockaddr_in&>(own).sin_port = htons(port);
        } else {
            reinterpret_cast<sockaddr_in6&>(own).sin6_port = htons(port);
        }
    }
    std::int32_t fd = socket(own.ss_family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -errno;
    // Tied to the interface before bind(), so the socket does not hold the port on other links
    // even briefly. From here on each failure leaves through socket_close_with, as the descriptor
    // is already open.
    if (std::int32_t result = socket_bind_interface(fd, interfaceName); result < 0)
        return socket_close_with(fd, result);
    std::int32_t familyResult =
        own.ss_family == AF_INET ? ipv4Options(fd) : ipv6Options(fd, index, server == 1);
    if (familyResult < 0) return socket_close_with(fd, familyResult);
    if (server == 1) {
        // Both reuse options must be set before bind(), which is where a port conflict is decided.
        if (std::int32_t result = socket_set_int(fd, SOL_SOCKET, SO_REUSEADDR, 1); result < 0) {
            return socket_close_with(fd, result);
        }
        if (std::int32_t result = socket_set_int(fd, SOL_SOCKET, SO_REUSEPORT, 1); result < 0) {
            return socket_close_with(fd, result);
        }
    }
    if (bind(fd, reinterpret_cast<sockaddr*>(&own), length) != 0) return socket_close_with(fd, -errno);
    return fd;
}

std::int32_t qk_discovery_send(std::int32_t fd, const char* address, std::uint16_t port, const void* bytes,
                               std::size_t length) {
    if (port == 0 || bytes == nullptr || length < 1 || length > maximumSend) return -EINVAL;
    // The index comes from the socket itself, since a link-local IPv6 destination means nothing
    // without its interface.
    std::int32_t index = qk_socket_bound_index(fd);
    if (index < 0) return index;
    if (index == 0) return -ENXIO;
    sockaddr_storage destination;
    socklen_t destinationLength;
    if (std::int32_t result =
            socket_address(address, port, static_cast<std::uint32_t>(index), destination, destinationLength);
        result < 0) {
        return result;
    }
    std::int32_t family = socket_family(fd);
    if (family < 0 || family != destination.ss_family) return -EAFNOSUPPORT;
    while (true) {
        ssize_t sent = sendto(fd, bytes, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&destination),
                              destinationLength);
        if (sent < 0) {
            // The interrupted call sent nothing, so trying again does not duplicate the datagram.
            if (errno == EINTR) continue;
            // This includes EAGAIN: on a non-blocking socket a full send buffer is reported, not
            // waited for.
            return -errno;
        }
        return static_cast<std::size_t>(sent) < length ? -EIO : 0;
    }
}

ssize_t qk_discovery_receive(std::int32_t fd, std::uint32_t expectedIndex, void* buffer, std::size_t capacity,
                             char* addressText, std::size_t addressCapacity, std::uint16_t* port) {
    // These checks come before recvmsg, so a call refused here leaves the datagram queued.
    if (port == nullptr || addressText == nullptr || buffer == nullptr || addressCapacity < INET_ADDRSTRLEN ||
        expectedIndex == 0 || capacity < 1 || capacity > maximumReceive) {
        return -EINVAL;
    }
    sockaddr_storage sender{};
    // The CMSG macros read this area as cmsghdr records, hence the alignment.
    alignas(cmsghdr) std::uint8_t controlArea[256];
    iovec data{buffer, capacity};
    msghdr message{};
    message.msg_name = &sender;
    message.msg_namelen = sizeof sender;
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = controlArea;
    message.msg_controllen = sizeof controlArea;
    ssize_t count;
    // On a non-blocking socket -EAGAIN means that no datagram is waiting. A count of 0 is an empty
    // datagram, not an end of stream.
    while ((count = recvmsg(fd, &message, 0)) < 0) {
        if (errno != EINTR) return -errno;
    }
    // The kernel cuts a datagram longer than capacity, so 1500 bytes into a buffer of 1024 give
    // -EMSGSIZE. Cut control data is refused too, as the arrival index may be lost with it.
    if ((message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) return -EMSGSIZE;
    // The datagram is already off the queue here, so the next call reads the one after it.
    if (arrivalIndex(message) != expectedIndex) return -EACCES;
    const void* address = nullptr;
    std::uint16_t senderPort = 0;
    if (sender.ss_family == AF_INET) {
        const auto& ipv4 = reinterpret_cast<const sockaddr_in&>(sender);
        address = &ipv4.sin_addr;
        senderPort = ntohs(ipv4.sin_port);
    } else if (sender.ss_family == AF_INET6) {
        if (addressCapacity < INET6_ADDRSTRLEN) return -EINVAL;
        const auto& ipv6 = reinterpret_cast<const sockaddr_in6&>(sender);
        address = &ipv6.sin6_addr;
        senderPort = ntohs(ipv6.sin6_port);
    } else {
        return -EAFNOSUPPORT;
    }
    // The text carries no scope suffix. The port is handed out only after this succeeds.
    if (inet_ntop(sender.ss_family, address, addressText, static_cast<socklen_t>(addressCapacity)) ==
        nullptr) {
        return -errno;
    }
    *port = senderPort;
    return count;
}

}  // namespace morvane::link::native

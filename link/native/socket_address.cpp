/*
 * Builds socket addresses from numeric text and applies the settings that session sockets share.
 * socket_options ties the settings together: it binds the interface first, then sets TCP_NODELAY
 * and both time-outs, stopping at the first failure. Address building is independent of any
 * descriptor and takes the interface index from its caller, who gets it from
 * socket_interface_index or from an existing binding. Nothing is stored here between calls.
 */
#include "link/native/socket_address.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace morvane::link::native {

namespace {

constexpr int receiveTimeoutSeconds = 15;
constexpr int sendTimeoutSeconds = 10;

bool needsScope(const in6_addr& address) {
    const std::uint8_t* bytes = address.s6_addr;
    bool multicast = bytes[0] == 0xFF;
    // The mask keeps the top two bits of the second byte, which matches fe80::/10: for fe90:: 0x90
    // becomes 0x80 and matches, for fec0:: 0xC0 stays 0xC0 and does not.
    bool linkLocal = bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80;
    return multicast || linkLocal;
}

std::int32_t setTimeout(std::int32_t fd, int name, int seconds) {
    timeval value{};
    value.tv_sec = seconds;
    if (setsockopt(fd, SOL_SOCKET, name, &value, sizeof value) != 0) return -errno;
    return 0;
}

}  // namespace

std::int32_t socket_address(const char* text, std::uint16_t port, std::uint32_t interfaceIndex,
                            sockaddr_storage& address, socklen_t& length) {
    std::memset(&address, 0, sizeof address);
    length = 0;
    // The scope comes from interfaceIndex alone, so text carrying its own scope or brackets is
    // turned away.
    if (text == nullptr || std::strpbrk(text, "%[]") != nullptr) return -EINVAL;
    auto* ipv4 = reinterpret_cast<sockaddr_in*>(&address);
    if (inet_pton(AF_INET, text, &ipv4->sin_addr) == 1) {
        ipv4->sin_family = AF_INET;
        ipv4->sin_port = htons(port);
        length = sizeof(sockaddr_in);
        return 0;
    }
    // The IPv4 attempt wrote into bytes that the IPv6 layout uses for its flow information, so the
    // storage is cleared again before it is reused.
    std::memset(&address, 0, sizeof address);
    auto* ipv6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (inet_pton(AF_INET6, text, &ipv6->sin6_addr) != 1) return -EINVAL;
    if (needsScope(ipv6->sin6_addr)) {
        // length is still 0 here, as on the other error returns; it is set only when the address
        // is complete.
        if (interfaceIndex == 0) return -ENXIO;
        ipv6->sin6_scope_id = interfaceIndex;
    }
    ipv6->sin6_family = AF_INET6;
    ipv6->sin6_port = htons(port);
    length = sizeof(sockaddr_in6);
    return 0;
}

std::uint32_t socket_interface_index(const char* interfaceName) {
    return interfaceName == nullptr ? 0 : if_nametoindex(interfaceName);
}

std::int32_t socket_close_with(std::int32_t fd, std::int32_t error) {
    // The error arrives as a value, so whatever close does to errno cannot change what is
    // returned.
    close(fd);
    return error;
}

std::int32_t socket_family(std::int32_t fd) {
    int family = 0;
    socklen_t size = sizeof family;
    if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &family, &size) != 0) return -errno;
    return family;
}

std::int32_t socket_bind_interface(std::int32_t fd, const char* interfaceName) {
    std::uint32_t index = socket_interface_index(interfaceName);
    if (index == 0) return -ENXIO;
    int current = 0;
    socklen_t size = sizeof current;
    // A failed query is not an error in itself: the code goes on to set the binding, and that call
    // decides the result.
    if (getsockopt(fd, SOL_SOCKET, SO_BINDTOIFINDEX, &current, &size) == 0 &&
        current == static_cast<int>(index)) {
        return 0;
    }
    return socket_set_int(fd, SOL_SOCKET, SO_BINDTOIFINDEX, static_cast<int>(index));
}

std::int32_t socket_options(std::int32_t fd, const char* interfaceName) {
    if (std::int32_t result = socket_bind_interface(fd, interfaceName); result < 0) return result;
    // This option belongs to TCP, so the function fits stream sockets and not datagram ones.
    if (std::int32_t result = socket_set_int(fd, IPPROTO_TCP, TCP_NODELAY, 1); result < 0) return result;
    if (std::int32_t result = setTimeout(fd, SO_RCVTIMEO, receiveTimeoutSeconds); result < 0) return result;
    return setTimeout(fd, SO_SNDTIMEO, sendTimeoutSeconds);
}

std::int32_t socket_nonblocking(std::int32_t fd, bool on) {
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0) return -errno;
    // Only O_NONBLOCK changes and the other status flags are kept; when it already has the wanted
    // state, the second call is skipped.
    int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (wanted != flags && fcntl(fd, F_SETFL, wanted) != 0) return -errno;
    return 0;
}

std::int32_t socket_set_int(std::int32_t fd, int level, int name, int value) {
    if (setsockopt(fd, level, name, &value, sizeof value) != 0) return -errno;
    return 0;
}

}  // namespace morvane::link::native

#pragma once

// Helpers shared by the socket functions of this folder; not for use outside it (tests aside).

#include <sys/socket.h>

#include <cstdint>

namespace morvane::link::native {

// Fills a zeroed socket address from numeric address text, a port and an interface index. Text that
// is missing, unparsable or holds '%', '[' or ']' gives -EINVAL. An IPv6 multicast or link-local
// address gets the index as its scope (index 0 gives -ENXIO); every other address gets no scope.
std::int32_t socket_address(const char* text, std::uint16_t port, std::uint32_t interfaceIndex,
                            sockaddr_storage& address, socklen_t& length);

// The index of the named interface, 0 when the name is missing or unknown.
std::uint32_t socket_interface_index(const char* interfaceName);

// Closes a descriptor made by a function that then failed, and hands the error through.
std::int32_t socket_close_with(std::int32_t fd, std::int32_t error);

// The socket's address family (AF_INET, AF_INET6, ...), or a negative error.
std::int32_t socket_family(std::int32_t fd);

// Binds the socket to the named interface (-ENXIO when unknown). An accepted socket already carries
// its listener's binding, and changing a binding needs privilege, so a binding that is already right
// is left as it is.
std::int32_t socket_bind_interface(std::int32_t fd, const char* interfaceName);

// The settings of every session socket, in order: interface binding, TCP_NODELAY, the 15 s receive
// and 10 s send time-outs. (Close-on-exec is set when the descriptor is made.) The first failure is
// returned.
std::int32_t socket_options(std::int32_t fd, const char* interfaceName);

// Sets or clears O_NONBLOCK.
std::int32_t socket_nonblocking(std::int32_t fd, bool on);

// setsockopt of an int value: 0 or the negated error.
std::int32_t socket_set_int(std::int32_t fd, int level, int name, int value);

}  // namespace morvane::link::native

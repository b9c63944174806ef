#pragma once

// The lowest layer of the cable transport: plain functions over Linux sockets. Every socket of the
// system is made and driven through them, and each one is tied to exactly one cable link: it is bound
// to the link's interface (SO_BINDTOIFINDEX), and an IPv6 link-local or multicast address is always
// scoped to that interface's index (sin6_scope_id).
//
// Conventions:
// - A function that returns a number returns a non-negative result, or the error number negated
//   (for example -EINVAL). Interrupted calls are repeated inside, except in qk_socket_accept.
//   qk_socket_shutdown and qk_socket_close return the system call's own result (0 or -1).
// - Interfaces are given by name ("lo", "en5"); the index is looked up at every call.
// - Addresses are numeric text, IPv4 dotted or IPv6, without scope suffix or brackets.
// - Ports are in host byte order.
// - Every descriptor is made close-on-exec; writes never raise SIGPIPE (MSG_NOSIGNAL).
// - A function that made a descriptor and then fails closes it before returning.
//
// Session sockets (TCP) have TCP_NODELAY, a 15 s receive time-out and a 10 s send time-out: a blocking
// read that gets no byte for 15 s fails with -EAGAIN, a send that cannot move a byte for 10 s too.
// Listening and datagram sockets are non-blocking.

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>

namespace morvane::link::native {

// The session's TCP socket for a link: bound to the interface and to the link's own address and port
// (0 gives an ephemeral port), non-blocking. With listen non-zero it also has SO_REUSEADDR and listens
// with a backlog of 4. An unknown interface gives -ENXIO.
std::int32_t qk_socket_bound(const char* interfaceName, const char* address, std::uint16_t port, int listen);

// Connects a socket made by qk_socket_bound (without listen) within 2500 ms, scoping the peer's
// address to the socket's interface, and leaves it blocking. -ETIMEDOUT past the deadline; a refused
// or failed connect gives the socket's pending error; a peer of another family -EAFNOSUPPORT.
std::int32_t qk_socket_connect(std::int32_t fd, const char* address, std::uint16_t port);

// Accepts one pending connection as a blocking session socket and checks that it arrived at the
// link's own address (and scope): otherwise it is closed and -EADDRNOTAVAIL returned. -EAGAIN when
// nothing is pending. -EINTR means the attempt gave nothing and the caller may try again; it also
// stands for the errors Linux's accept reports on behalf of the new connection itself (the peer
// aborted, a network error of that connection, a firewall refusal), which say nothing about the
// listener.
std::int32_t qk_socket_accept(std::int32_t fd, const char* interfaceName, const char* localAddress);

// One recv of at most length bytes: the count, 0 at the end of the stream. Length 0 or no buffer
// gives -EINVAL.
ssize_t qk_socket_read(std::int32_t fd, void* buffer, std::size_t length);

// Sends every byte, straight from the caller's buffer: 0 when all are gone. Length 0 succeeds at once;
// no buffer with a non-zero length gives -EINVAL; a send that moves no byte gives -EPIPE.
std::int32_t qk_socket_write(std::int32_t fd, const void* bytes, std::size_t length);

// Sends every byte of the blocks, in order, in as few calls as the socket allows (one sendmsg
// gathers several blocks), straight from the callers' buffers: 0 when all are gone. The array is
// used up on the way (its entries are advanced past what was sent). Empty blocks are skipped; a
// block with no buffer and a non-zero length gives -EINVAL; a send that moves no byte gives -EPIPE.
std::int32_t qk_socket_write_blocks(std::int32_t fd, struct iovec* blocks, std::size_t count);

// The same gathered send without waiting: what the socket's buffer takes now, and nothing more. The
// count of bytes sent (0 when the buffer is full), or the error negated; the array is advanced past
// what was sent.
ssize_t qk_socket_write_blocks_now(std::int32_t fd, struct iovec* blocks, std::size_t count);

// The bound port, or a negative error (-EAFNOSUPPORT for a socket that is neither IPv4 nor IPv6).
std::int32_t qk_socket_local_port(std::int32_t fd);

// Writes the peer's numeric address (no scope suffix) into text: 0, or a negative error. An IPv6 peer
// needs a capacity of at least 46, an IPv4 peer at least 16 (-EINVAL otherwise).
std::int32_t qk_socket_peer_address(std::int32_t fd, char* text, std::size_t capacity);

// The index of the interface the socket is bound to, 0 when none, or a negative error.
std::int32_t qk_socket_bound_index(std::int32_t fd);

// Shuts both directions down.
std::int32_t qk_socket_shutdown(std::int32_t fd);
std::int32_t qk_socket_close(std::int32_t fd);

// A datagram socket for a link, non-blocking, reporting each datagram's arrival interface, with a hop
// limit (TTL) of 1. A server (1) listens on the wildcard address and the port with SO_REUSEADDR and
// SO_REUSEPORT, and on IPv6 joins group ff02::114 on the link; a client (0) binds the link's own
// address and the port (0 gives an ephemeral port). IPv4 sockets may broadcast. An unknown interface
// gives -ENXIO; an address that cannot be built, or a server flag other than 0 or 1, -EINVAL.
std::int32_t qk_discovery_bound(const char* interfaceName, const char* address, std::uint16_t port,
                                int server);

// Sends one datagram of 1 to 64 bytes to the address and port on the socket's own link: 0, -EINVAL
// for bad arguments, -ENXIO for a socket bound to no interface, -EAFNOSUPPORT for a destination of
// another family, -EIO when only a part was sent.
std::int32_t qk_discovery_send(std::int32_t fd, const char* address, std::uint16_t port, const void* bytes,
                               std::size_t length);

// Receives one datagram (capacity 1 to 1024) with the sender's numeric address (address capacity at
// least 16, and 46 for an IPv6 sender) and port: the datagram's length. A datagram that arrived on
// another interface than expectedIndex gives -EACCES; a datagram or control data cut short gives
// -EMSGSIZE. Either way the datagram is consumed.
ssize_t qk_discovery_receive(std::int32_t fd, std::uint32_t expectedIndex, void* buffer, std::size_t capacity,
                             char* addressText, std::size_t addressCapacity, std::uint16_t* port);

// Runs a connect, accept, write, read and close round on the loopback interface "lo", first on
// 127.0.0.1 and then on ::1: 0, or the first failure.
std::int32_t qk_socket_self_test();

}  // namespace morvane::link::native

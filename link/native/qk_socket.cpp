/*
 * Makes, connects, accepts, reads and writes TCP sockets that are each tied to one network
 * interface, handing most failures back as negated errno values. Either side starts with
 * qk_socket_bound, which returns a non-blocking descriptor. A client then passes it to
 * qk_socket_connect, which waits with poll and turns it blocking; a listener stays non-blocking
 * and is handed to qk_socket_accept for each connection. Both kinds of write end in send_blocks,
 * which differs only in whether it waits for room. No state is kept here between calls: interface
 * binding, mode and time-outs live in the descriptor.
 */
#include "link/native/qk_socket.h"

#include "link/native/socket_address.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace morvane::link::native {

namespace {

constexpr int listenBacklog = 4;
constexpr std::int64_t connectDeadlineMilliseconds = 2500;

// The monotonic clock does not jump when the wall clock is set, so a deadline built on it keeps
// its length. For example 2 s and 345,678,901 ns give 2345.
std::int64_t monotonicMilliseconds() {
    timespec now{};
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return 0;
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// Errors that Linux's accept reports for the connection it was about to hand over (see the header).
bool belongsToNewConnection(int error) {
    // Errors outside this list, such as EAGAIN or EMFILE, concern the listener or the process and
    // must reach the caller unchanged.
    switch (error) {
        case ECONNABORTED:
        case EPROTO:
        case ENOPROTOOPT:
        case ENETDOWN:
        case ENETUNREACH:
        case EHOSTDOWN:
        case EHOSTUNREACH:
        case ENONET:
        case EOPNOTSUPP:
        case EPERM:
            return true;
        default:
            return false;
    }
}

// Waits for the pending connect until the deadline; 0 once connected.
std::int32_t finishConnect(std::int32_t fd) {
    // Fixed once, before the loop, so that interrupted polls do not restart the wait: after a
    // signal at 1000 ms the next poll gets about 1500 ms, not 2500.
    std::int64_t deadline = monotonicMilliseconds() + connectDeadlineMilliseconds;
    while (true) {
        std::int64_t remaining = deadline - monotonicMilliseconds();
        // This test also keeps a negative time-out away from poll, which would take it as waiting
        // without limit.
        if (remaining <= 0) return -ETIMEDOUT;
        pollfd waiting{fd, POLLOUT, 0};
        int ready = poll(&waiting, 1, static_cast<int>(remaining));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return -errno;
        }
        if (ready == 0) return -ETIMEDOUT;
        // Writable only means that the connect has ended, not that it succeeded. SO_ERROR tells
        // which: a refused connect leaves ECONNREFUSED here, and reading it clears it from the
        // socket.
        int pending = 0;
        socklen_t size = sizeof pending;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &size) != 0) return -errno;
        if (pending != 0) return -pending;
        return 0;
    }
}

// Whether the accepted socket's local address is the expected one (and, when given, its scope).
bool arrivedAt(const sockaddr_storage& local, const sockaddr_storage& expected) {
    // The casts below are only meaningful once both families agree. Ports are left out of the
    // comparison.
    if (local.ss_family != expected.ss_family) return false;
    if (expected.ss_family == AF_INET) {
        const auto& a = reinterpret_cast<const sockaddr_in&>(local);
        const auto& b = reinterpret_cast<const sockaddr_in&>(expected);
        return std::memcmp(&a.sin_addr, &b.sin_addr, sizeof a.sin_addr) == 0;
    }
    const auto& a = reinterpret_cast<const sockaddr_in6&>(local);
    const auto& b = reinterpret_cast<const sockaddr_in6&>(expected);
    if (std::memcmp(&a.sin6_addr, &b.sin6_addr, sizeof a.sin6_addr) != 0) return false;
    // socket_address sets a scope only for link-local and multicast addresses, so an expected
    // scope of 0 means there is none to compare. For fe80::1 expected on index 3, the local scope
    // must be 3 too.
    return b.sin6_scope_id == 0 || a.sin6_scope_id == b.sin6_scope_id;
}

}  // namespace

std::int32_t qk_socket_bound(const char* interfaceName, const char* address, std::uint16_t port, int listen) {
    std::uint32_t index = socket_interface_index(interfaceName);
    if (index == 0) return -ENXIO;
    sockaddr_storage own;
    socklen_t length;
    // No descriptor exists up to this point, so a plain return leaks nothing; from socket() on,
    // each failure has to go through socket_close_with.
    if (std::int32_t result = socket_address(address, port, index, own, length); result < 0) return result;
    // Non-blocking from the start: a listener must never block the owner's queue, and a connecting
    // socket waits for its connect with poll.
    std::int32_t fd = socket(own.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -errno;
    if (std::int32_t result = socket_options(fd, interfaceName); result < 0)
        return socket_close_with(fd, result);
    if (own.ss_family == AF_INET6) {
        // Has to come before bind, since Linux refuses to change it on a bound socket. It keeps
        // the IPv6 socket from also taking IPv4 traffic as mapped addresses.
        if (std::int32_t result = socket_set_int(fd, IPPROTO_IPV6, IPV6_V6ONLY, 1); result < 0) {
            return socket_close_with(fd, result);
        }
    }
    if (listen != 0) {
        // Set before bind, where it takes effect: a restarted listener can then take its port
        // again while old connections linger in TIME_WAIT.
        if (std::int32_t result = socket_set_int(fd, SOL_SOCKET, SO_REUSEADDR, 1); result < 0) {
            return socket_close_with(fd, result);
        }
    }
    // The error is read from errno before the call closes the descriptor, so close cannot
    // overwrite it.
    if (bind(fd, reinterpret_cast<sockaddr*>(&own), length) != 0) return socket_close_with(fd, -errno);
    if (listen != 0 && ::listen(fd, listenBacklog) != 0) return socket_close_with(fd, -errno);
    return fd;
}

std::int32_t qk_socket_connect(std::int32_t fd, const char* address, std::uint16_t port) {
    // The scope comes from the socket's own binding rather than from a name, so the peer's address
    // cannot be scoped to a different interface than the one the socket uses.
    std::int32_t index = qk_socket_bound_index(fd);
    if (index < 0) return index;
    if (index == 0) return -ENXIO;
    sockaddr_storage peer;
    socklen_t length;
    if (std::int32_t result = socket_address(address, port, static_cast<std::uint32_t>(index), peer, length);
        result < 0) {
        return result;
    }
    std::int32_t family = socket_family(fd);
    if (family < 0 || family != peer.ss_family) return -EAFNOSUPPORT;
    // On a non-blocking socket EINPROGRESS is the normal answer. EINTR is treated alike because
    // the connect carries on in the kernel and must be awaited, not issued again. A connect that
    // completes at once skips the wait.
    if (connect(fd, reinterpret_cast<sockaddr*>(&peer), length) != 0) {
        if (errno != EINPROGRESS && errno != EINTR) return -errno;
        if (std::int32_t result = finishConnect(fd); result < 0) return result;
    }
    // Blocking mode is what makes the send and receive time-outs take effect. On the earlier error
    // returns the descriptor stays open and remains the caller's to close.
    return socket_nonblocking(fd, false);
}

std::int32_t qk_socket_accept(std::int32_t fd, const char* interfaceName, const char* localAddress) {
    // Without SOCK_NONBLOCK the new socket is blocking, whatever the listener is.
    std::int32_t accepted = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted < 0) {
        // A real EINTR is not in the list and leaves through the next return with the same value,
        // so callers see a single code for trying again.
        if (belongsToNewConnection(errno)) return -EINTR;
        return -errno;
    }
    if (std::int32_t result = socket_options(accepted, interfaceName); result < 0) {
        return socket_close_with(accepted, result);
    }
    sockaddr_storage expected;
    socklen_t expectedLength;
    std::uint32_t index = socket_interface_index(interfaceName);
    // Port 0 is only a filler, because arrivedAt does not look at ports.
    if (std::int32_t result = socket_address(localAddress, 0, index, expected, expectedLength); result < 0) {
        return socket_close_with(accepted, result);
    }
    sockaddr_storage local{};
    socklen_t localLength = sizeof local;
    // Asked of the accepted socket, not the listener, this gives the address the peer really
    // connected to.
    if (getsockname(accepted, reinterpret_cast<sockaddr*>(&local), &localLength) != 0) {
        return socket_close_with(accepted, -errno);
    }
    if (!arrivedAt(local, expected)) return socket_close_with(accepted, -EADDRNOTAVAIL);
    return accepted;
}

ssize_t qk_socket_read(std::int32_t fd, void* buffer, std::size_t length) {
    // A recv of length 0 would return 0, which callers would take for the end of the stream.
    if (buffer == nullptr || length == 0) return -EINVAL;
    while (true) {
        ssize_t count = recv(fd, buffer, length, 0);
        if (count >= 0) return count;
        if (errno != EINTR) return -errno;
    }
}

std::int32_t qk_socket_write(std::int32_t fd, const void* bytes, std::size_t length) {
    // sendmsg only reads through this pointer, so dropping const does not alter the caller's
    // bytes. The block is a local copy, used up without the caller noticing.
    iovec block{const_cast<void*>(bytes), length};
    return qk_socket_write_blocks(fd, &block, 1);
}

namespace {

// Sends the blocks in order, advancing them past what went out. Waiting for room in the socket's
// buffer (wait) or stopping once it is full: the count of bytes sent, or the error negated.
ssize_t send_blocks(std::int32_t fd, iovec* blocks, std::size_t count, bool wait) {
    // All blocks are checked before the first send, so a bad one late in the array cannot leave
    // half a message on the wire.
    for (std::size_t i = 0; i < count; ++i)
        if (blocks[i].iov_base == nullptr && blocks[i].iov_len > 0) return -EINVAL;
    ssize_t total = 0;
    while (count > 0) {
        // Leading empty blocks go first, so that a result of 0 from sendmsg cannot simply mean
        // there was nothing to send.
        if (blocks->iov_len == 0) {
            ++blocks;
            --count;
            continue;
        }
        msghdr message{};
        message.msg_iov = blocks;
        // sendmsg rejects more than IOV_MAX blocks in one call; with a limit of 1024, 2500 blocks
        // take at least three rounds.
        message.msg_iovlen = std::min<std::size_t>(count, IOV_MAX);
        // MSG_DONTWAIT affects this one call and leaves the descriptor's mode alone, so reads on
        // it still block.
        ssize_t sent = sendmsg(fd, &message, MSG_NOSIGNAL | (wait ? 0 : MSG_DONTWAIT));
        if (sent < 0) {
            if (errno == EINTR) continue;
            // With wait set, the same error means the send time-out ran out and is returned as a
            // failure. An error after earlier rounds hides their total, but the blocks have
            // already been advanced.
            if (!wait && (errno == EAGAIN || errno == EWOULDBLOCK)) return total;
            return -errno;
        }
        if (sent == 0) return -EPIPE;
        total += sent;
        auto left = static_cast<std::size_t>(sent);
        // With blocks of 3 and 5 bytes and 4 sent, the first step uses up block one and the second
        // takes 1 byte, leaving 4 in block two. An empty block in between gives a step of 0 and is
        // passed over.
        while (left > 0) {
            const std::size_t step = std::min(left, blocks->iov_len);
            blocks->iov_base = static_cast<std::uint8_t*>(blocks->iov_base) + step;
            blocks->iov_len -= step;
            left -= step;
            if (blocks->iov_len == 0) {
                ++blocks;
                --count;
            }
        }
    }
    return total;
}

}  // namespace

std::int32_t qk_socket_write_blocks(std::int32_t fd, iovec* blocks, std::size_t count) {
    const ssize_t result = send_blocks(fd, blocks, count, true);
    // Success means everything went out, so the count is dropped; it might not fit 32 bits anyway.
    return result < 0 ? static_cast<std::int32_t>(result) : 0;
}

// Finished entries are left with length 0, so a caller can pass the same array and count again to
// send the rest.
ssize_t qk_socket_write_blocks_now(std::int32_t fd, iovec* blocks, std::size_t count) {
    return send_blocks(fd, blocks, count, false);
}

std::int32_t qk_socket_local_port(std::int32_t fd) {
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return -errno;
    if (local.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in&>(local).sin_port);
    if (local.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6&>(local).sin6_port);
    return -EAFNOSUPPORT;
}

std::int32_t qk_socket_peer_address(std::int32_t fd, char* text, std::size_t capacity) {
    if (text == nullptr) return -EINVAL;
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return -errno;
    const void* address = nullptr;
    if (peer.ss_family == AF_INET6) {
        // Checked by family rather than by actual text length, so even "::1" needs the full size
        // and a short buffer gives the same error each time.
        if (capacity < INET6_ADDRSTRLEN) return -EINVAL;
        address = &reinterpret_cast<sockaddr_in6&>(peer).sin6_addr;
    } else if (peer.ss_family == AF_INET) {
        if (capacity < INET_ADDRSTRLEN) return -EINVAL;
        address = &reinterpret_cast<sockaddr_in&>(peer).sin_addr;
    } else {
        return -EAFNOSUPPORT;
    }
    if (inet_ntop(peer.ss_family, address, text, static_cast<socklen_t>(capacity)) == nullptr) return -errno;
    return 0;
}

std::int32_t qk_socket_bound_index(std::int32_t fd) {
    std::int32_t family = socket_family(fd);
    if (family < 0) return family;
    // Linux binds both families with the one socket-level option.
    int index = 0;
    socklen_t size = sizeof index;
    if (getsockopt(fd, SOL_SOCKET, SO_BINDTOIFINDEX, &index, &size) != 0) return -errno;
    return index;
}

// A failure here is -1 with the cause in errno; read as a negated error it would be mistaken for
// -EPERM.
std::int32_t qk_socket_shutdown(std::int32_t fd) {
    return shutdown(fd, SHUT_RDWR);
}

// Not repeated on EINTR: Linux has released the descriptor by then, and a second close could hit
// one that another thread has just been given.
std::int32_t qk_socket_close(std::int32_t fd) {
    return close(fd);
}

}  // namespace morvane::link::native

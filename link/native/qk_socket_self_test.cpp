// A full session round over the loopback interface: bound sockets, connect, verified accept, both
// directions of bytes, the end of the stream.

#include "link/native/qk_socket.h"

#include <net/if.h>

#include <cerrno>
#include <cstring>

namespace morvane::link::native {

namespace {

constexpr const char* loopback = "lo";

// Reads one byte at a time and compares: 0, the read's error, or -EIO.
std::int32_t readEach(std::int32_t fd, const std::uint8_t* expected, std::size_t length) {
    // Reading single bytes makes the comparison independent of how TCP splits or joins the writes.
    for (std::size_t i = 0; i < length; ++i) {
        std::uint8_t byte = 0;
        ssize_t count = qk_socket_read(fd, &byte, 1);
        // A count of 0 means the stream ended before all expected bytes came, which is reported as
        // -EIO.
        if (count != 1) return count < 0 ? static_cast<std::int32_t>(count) : -EIO;
        if (byte != expected[i]) return -EIO;
    }
    return 0;
}

// Steps 3 to 7 with a listener L and a client C; the accepted socket goes to accepted.
std::int32_t exchange(const char* address, std::int32_t listener, std::int32_t client,
                      std::int32_t& accepted) {
    // The listener was bound to port 0, so the kernel chose the port and it has to be asked for
    // before connecting.
    std::int32_t port = qk_socket_local_port(listener);
    if (port < 0) return port;
    // The kernel completes the handshake into the listener's backlog, so connect can finish before
    // accept is called and one thread can play both sides.
    if (std::int32_t result = qk_socket_connect(client, address, static_cast<std::uint16_t>(port));
        result < 0) {
        return result;
    }
    // Stored through the reference at once, so the caller can close the descriptor even when a
    // later check fails.
    accepted = qk_socket_accept(listener, loopback, address);
    if (accepted < 0) return accepted;

    char peer[64] = {};
    if (qk_socket_peer_address(accepted, peer, sizeof peer) != 0 || std::strcmp(peer, address) != 0)
        return -EIO;
    // One byte is below the minimum of both families, so -EINVAL is expected for IPv4 and IPv6
    // alike.
    char tiny[1];
    if (qk_socket_peer_address(client, tiny, sizeof tiny) != -EINVAL) return -EIO;
    std::int32_t index = static_cast<std::int32_t>(if_nametoindex(loopback));
    if (qk_socket_bound_index(listener) != index || qk_socket_bound_index(client) != index ||
        qk_socket_bound_index(accepted) != index) {
        return -EIO;
    }

    // The zero byte and the values above 0x7F would expose any handling of the data as text.
    // Writes of 2 and 3 bytes must arrive as one run of five.
    const std::uint8_t bytes[5] = {0x00, 0xFF, 0x01, 0x80, 0x2A};
    if (std::int32_t result = qk_socket_write(client, bytes, 2); result < 0) return result;
    if (std::int32_t result = qk_socket_write(client, bytes + 2, 3); result < 0) return result;
    if (std::int32_t result = readEach(accepted, bytes, sizeof bytes); result < 0) return result;
    if (std::int32_t result = qk_socket_write(accepted, bytes, sizeof bytes); result < 0) return result;
    if (readEach(client, bytes, sizeof bytes) != 0) return -EIO;

    // After the shutdown the other side must read 0, the end of the stream, rather than an error
    // or a byte.
    qk_socket_shutdown(client);
    std::uint8_t byte;
    if (qk_socket_read(accepted, &byte, 1) != 0) return -EIO;
    return 0;
}

std::int32_t socket_self_test(const char* address) {
    // An interface name expected not to exist must be refused; should a descriptor come back, it
    // is closed before failing.
    std::int32_t missing = qk_socket_bound("qk_no_iface", address, 0, 0);
    if (missing >= 0) {
        qk_socket_close(missing);
        return -EIO;
    }
    std::int32_t listener = qk_socket_bound(loopback, address, 0, 1);
    if (listener < 0) return listener;
    std::int32_t client = qk_socket_bound(loopback, address, 0, 0);
    if (client < 0) {
        qk_socket_close(listener);
        return client;
    }
    // Stays negative when exchange fails before accepting, which tells the cleanup that there is
    // nothing to close.
    std::int32_t accepted = -1;
    // exchange closes nothing itself, so its result is kept until all descriptors are closed
    // below.
    std::int32_t result = exchange(address, listener, client, accepted);
    if (accepted >= 0) qk_socket_close(accepted);
    qk_socket_close(client);
    qk_socket_close(listener);
    return result;
}

}  // namespace

std::int32_t qk_socket_self_test() {
    if (std::int32_t result = socket_self_test("127.0.0.1"); result < 0) return result;
    return socket_self_test("::1");
}

}  // namespace morvane::link::native

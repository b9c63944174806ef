// Session socket helpers on the loopback interface, and address building.

#include "link/native/qk_socket.h"
#include "link/native/socket_address.h"
#include "tests/support/open_descriptors.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace morvane::link::native {
namespace {

using testing::openDescriptorCount;

// A listener, a connected client and the accepted socket on "lo".
struct LoopbackSession {
    // Each descriptor is -1 until its step succeeds, so the destructor closes just what was
    // opened, however far the constructor got.
    std::int32_t listener = -1;
    std::int32_t client = -1;
    std::int32_t accepted = -1;

    // A constructor cannot use the fatal assertions of the test framework, so it stops at the
    // first failure and the test asks ok() afterwards.
    explicit LoopbackSession(const char* address) {
        listener = qk_socket_bound("lo", address, 0, 1);
        client = qk_socket_bound("lo", address, 0, 0);
        if (listener < 0 || client < 0) return;
        if (qk_socket_connect(client, address, static_cast<std::uint16_t>(qk_socket_local_port(listener))) !=
            0) {
            return;
        }
        // One thread is enough: the kernel completes the loopback handshake from the listener's
        // queue, so the connection is already waiting when the non-blocking accept runs.
        accepted = qk_socket_accept(listener, "lo", address);
    }
    ~LoopbackSession() {
        for (std::int32_t fd : {listener, client, accepted}) {
            if (fd >= 0) qk_socket_close(fd);
        }
    }
    bool ok() const { return listener >= 0 && client >= 0 && accepted >= 0; }
};

// One row of input and expected outcome. Family and scope are 0 in the refused rows because they
// are not looked at there, and the scope is compared for IPv6 only.
struct AddressCase {
    const char* text;
    std::uint32_t index;
    std::int32_t result;
    int family;
    std::uint32_t scope;
};

TEST(SocketAddressTest, BuildsScopesAndRefuses) {
    // Link-local addresses, unicast and multicast, need an interface index and take it as their
    // scope: "fe80::1" with 0 is refused, with 3 it gets scope 3. Others ignore the index, so
    // "2001:db8::1" with 3 keeps scope 0.
    const AddressCase cases[] = {
        {nullptr, 3, -EINVAL, 0, 0},          {"", 3, -EINVAL, 0, 0},
        {"fe80::1%en5", 3, -EINVAL, 0, 0},    {"[fe80::1]", 3, -EINVAL, 0, 0},
        {"169.254.1.2%lo", 3, -EINVAL, 0, 0}, {"not an address", 3, -EINVAL, 0, 0},
        {"169.254.1", 3, -EINVAL, 0, 0},      {"fe80::1", 0, -ENXIO, 0, 0},
        {"ff02::114", 0, -ENXIO, 0, 0},       {"fe80::1", 3, 0, AF_INET6, 3},
        {"febf::1", 3, 0, AF_INET6, 3},                                        // still inside fe80::/10
        {"ff02::114", 9, 0, AF_INET6, 9},     {"fec0::1", 3, 0, AF_INET6, 0},  // outside fe80::/10
        {"2001:db8::1", 3, 0, AF_INET6, 0},   {"::1", 0, 0, AF_INET6, 0},
        {"169.254.10.1", 0, 0, AF_INET, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        sockaddr_storage address;
        // Matches neither real size, so the length checks below prove that the function wrote it.
        socklen_t length = 99;
        ASSERT_EQ(socket_address(c.text, 51985, c.index, address, length), c.result);
        // The storage was never initialised and a refusal need not fill it, so it must not be
        // read.
        if (c.result != 0) continue;
        ASSERT_EQ(address.ss_family, c.family);
        if (c.family == AF_INET) {
            // The kernel expects the size of the family's own structure, 16 bytes for IPv4 and 28
            // for IPv6, not that of the larger storage.
            EXPECT_EQ(length, 16u);
            EXPECT_EQ(reinterpret_cast<sockaddr_in&>(address).sin_port, htons(51985));
        } else {
            auto& ipv6 = reinterpret_cast<sockaddr_in6&>(address);
            EXPECT_EQ(length, 28u);
            EXPECT_EQ(ipv6.sin6_port, htons(51985));
            EXPECT_EQ(ipv6.sin6_scope_id, c.scope);
        }
    }
}

TEST(QkSocketTest, SelfTestPassesOnTheLoopback) {
    EXPECT_EQ(qk_socket_self_test(), 0);
}

TEST(QkSocketTest, UnknownInterfaceOrBadAddressMakesNoSocket) {
    int before = openDescriptorCount();
    EXPECT_EQ(qk_socket_bound("qk_no_iface", "127.0.0.1", 0, 1), -ENXIO);
    // A null name gives the same error as an unknown one; it does not mean "no binding".
    EXPECT_EQ(qk_socket_bound(nullptr, "127.0.0.1", 0, 1), -ENXIO);
    EXPECT_EQ(qk_socket_bound("lo", "[::1]", 0, 1), -EINVAL);
    // An address that is not the link's own cannot be bound; the socket made for it is closed.
    EXPECT_EQ(qk_socket_bound("lo", "192.0.2.1", 0, 1), -EADDRNOTAVAIL);
    EXPECT_EQ(openDescriptorCount(), before);
}

TEST(QkSocketTest, ListenerIsBoundNonBlockingAndRefusesASecondListener) {
    std::int32_t listener = qk_socket_bound("lo", "127.0.0.1", 0, 1);
    ASSERT_GE(listener, 0);
    EXPECT_EQ(qk_socket_bound_index(listener), static_cast<std::int32_t>(if_nametoindex("lo")));
    std::int32_t port = qk_socket_local_port(listener);
    EXPECT_GT(port, 0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(qk_socket_accept(listener, "lo", "127.0.0.1"), -EAGAIN);
    // The error code alone would not exclude a wait before it; the time limit shows that the
    // accept returns at once when nobody is connecting.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    int before = openDescriptorCount();
    // The first listener must still be open here. The count around the call shows that the socket
    // made for the failed bind was closed.
    EXPECT_EQ(qk_socket_bound("lo", "127.0.0.1", static_cast<std::uint16_t>(port), 1), -EADDRINUSE);
    EXPECT_EQ(openDescriptorCount(), before);
    qk_socket_close(listener);
}

TEST(QkSocketTest, ConnectRefusalsAndFamilyMismatch) {
    int before = openDescriptorCount();
    // A port that nobody listens on: take an ephemeral one and release it.
    std::int32_t probe = qk_socket_bound("lo", "127.0.0.1", 0, 1);
    ASSERT_GE(probe, 0);
    auto freePort = static_cast<std::uint16_t>(qk_socket_local_port(probe));
    // The probe must be closed before the connect below, or the client would reach a listener
    // instead of being refused.
    qk_socket_close(probe);

    std::int32_t client = qk_socket_bound("lo", "127.0.0.1", 0, 0);
    ASSERT_GE(client, 0);
    // The first two refusals happen before any connection attempt, so the same client can go on to
    // the third call, which does reach the kernel.
    EXPECT_EQ(qk_socket_connect(client, "::1", freePort), -EAFNOSUPPORT);
    EXPECT_EQ(qk_socket_connect(client, "fe80::1%lo", freePort), -EINVAL);
    EXPECT_EQ(qk_socket_connect(client, "127.0.0.1", freePort), -ECONNREFUSED);
    qk_socket_close(client);

    std::int32_t client6 = qk_socket_bound("lo", "::1", 0, 0);
    ASSERT_GE(client6, 0);
    EXPECT_EQ(qk_socket_connect(client6, "127.0.0.1", freePort), -EAFNOSUPPORT);
    qk_socket_close(client6);

    // A socket bound to no interface has no link to scope the peer to.
    std::int32_t unbound = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(qk_socket_bound_index(unbound), 0);
    EXPECT_EQ(qk_socket_connect(unbound, "127.0.0.1", freePort), -ENXIO);
    close(unbound);
    EXPECT_EQ(openDescriptorCount(), before);
}

TEST(QkSocketTest, AcceptedSocketIsBlockingBoundAndVerified) {
    LoopbackSession session("::1");
    ASSERT_TRUE(session.ok());
    EXPECT_EQ(qk_socket_bound_index(session.accepted), static_cast<std::int32_t>(if_nametoindex("lo")));
    // Blocking once connected, on both sides.
    EXPECT_EQ(fcntl(session.client, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(fcntl(session.accepted, F_GETFL) & O_NONBLOCK, 0);
    // Close-on-exec is a descriptor flag that an accepted socket does not inherit from its
    // listener, so both are checked.
    EXPECT_NE(fcntl(session.accepted, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_NE(fcntl(session.listener, F_GETFD) & FD_CLOEXEC, 0);
    int nodelay = 0;
    socklen_t size = sizeof nodelay;
    getsockopt(session.accepted, IPPROTO_TCP, TCP_NODELAY, &nodelay, &size);
    EXPECT_EQ(nodelay, 1);
    timeval timeout{};
    // getsockopt overwrites the size with the length it returned, so it is set again for the
    // larger structure.
    size = sizeof timeout;
    getsockopt(session.accepted, SOL_SOCKET, SO_RCVTIMEO, &timeout, &size);
    // Reads may wait 15 seconds and writes 10. One limit is checked on the accepted end and the
    // other on the client, so both ways of making a session socket are covered.
    EXPECT_EQ(timeout.tv_sec, 15);
    getsockopt(session.client, SOL_SOCKET, SO_SNDTIMEO, &timeout, &size);
    EXPECT_EQ(timeout.tv_sec, 10);
}

TEST(QkSocketTest, AcceptRefusesAConnectionAtAnotherLocalAddress) {
    // The connection really arrives at 127.0.0.1. The first expected address differs within the
    // family, the second is of another family, and both must give the same refusal.
    for (const char* expected : {"127.0.0.2", "::1"}) {
        std::int32_t listener = qk_socket_bound("lo", "127.0.0.1", 0, 1);
        std::int32_t client = qk_socket_bound("lo", "127.0.0.1", 0, 0);
        ASSERT_EQ(qk_socket_connect(client, "127.0.0.1",
                                    static_cast<std::uint16_t>(qk_socket_local_port(listener))),
                  0);
        // Taken while both ends are open, so the comparison covers only the accepted socket that
        // the refusal has to close.
        int before = openDescriptorCount();
        EXPECT_EQ(qk_socket_accept(listener, "lo", expected), -EADDRNOTAVAIL) << expected;
        EXPECT_EQ(openDescriptorCount(), before);
        // The refused connection was closed: the client sees the end of the stream.
        std::uint8_t byte;
        // Zero means an orderly end. The client had sent nothing, so closing the other side leaves
        // no unread data that could turn the end into a reset.
        EXPECT_EQ(qk_socket_read(client, &byte, 1), 0);
        qk_socket_close(client);
        qk_socket_close(listener);
    }
}

TEST(QkSocketTest, ReadWriteArgumentsAndEndOfStream) {
    LoopbackSession session("127.0.0.1");
    ASSERT_TRUE(session.ok());
    std::uint8_t byte = 0;
    EXPECT_EQ(qk_socket_read(session.accepted, &byte, 0), -EINVAL);
    EXPECT_EQ(qk_socket_read(session.accepted, nullptr, 1), -EINVAL);
    // Writing nothing succeeds even with a null pointer, whereas a read of zero bytes is refused:
    // its result of 0 would look like the end of the stream.
    EXPECT_EQ(qk_socket_write(session.client, nullptr, 0), 0);
    EXPECT_EQ(qk_socket_write(session.client, nullptr, 1), -EINVAL);
    // A large write goes out whole while the other side reads.
    std::string big(4 << 20, 'x');
    big[12345] = 'y';
    std::string received;
    // The reader must run beside the write. Without it the buffers would fill and the blocking
    // write would stall until its timeout. The string belongs to this thread until the join.
    std::thread reader([&] {
        char buffer[65536];
        ssize_t count;
        while ((count = qk_socket_read(session.accepted, buffer, sizeof buffer)) > 0)
            received.append(buffer, count);
    });
    // Success is 0 and not a byte count, so a caller never has to handle a partly written buffer.
    EXPECT_EQ(qk_socket_write(session.client, big.data(), big.size()), 0);
    // This ends the reader's loop with a read of 0. Without it the join would wait for the read
    // timeout.
    qk_socket_shutdown(session.client);
    reader.join();
    EXPECT_EQ(received, big);
    // After the peer's shutdown the read gives the end of the stream again, and a write fails
    // without a signal.
    EXPECT_EQ(qk_socket_read(session.accepted, &byte, 1), 0);
    EXPECT_EQ(qk_socket_write(session.client, "a", 1), -EPIPE);
}

TEST(QkSocketTest, PeerAddressNeedsRoomForItsFamily) {
    LoopbackSession v6("::1");
    ASSERT_TRUE(v6.ok());
    char text[64];
    // The limit is 46 bytes for IPv6 and 16 for IPv4, terminator included. It follows the family,
    // so 45 is refused although "::1" needs only 4.
    EXPECT_EQ(qk_socket_peer_address(v6.accepted, text, 45), -EINVAL);
    EXPECT_EQ(qk_socket_peer_address(v6.accepted, text, 46), 0);
    EXPECT_STREQ(text, "::1");
    EXPECT_EQ(qk_socket_peer_address(v6.accepted, nullptr, 46), -EINVAL);

    LoopbackSession v4("127.0.0.1");
    ASSERT_TRUE(v4.ok());
    EXPECT_EQ(qk_socket_peer_address(v4.client, text, 15), -EINVAL);
    EXPECT_EQ(qk_socket_peer_address(v4.client, text, 16), 0);
    EXPECT_STREQ(text, "127.0.0.1");
    // A listener has no peer, so the error comes from the socket's state; the buffer is large
    // enough.
    EXPECT_EQ(qk_socket_peer_address(v4.listener, text, 16), -ENOTCONN);
}

}  // namespace
}  // namespace morvane::link::native

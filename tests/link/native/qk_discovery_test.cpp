// Datagram helpers on the loopback interface.

#include "link/native/qk_socket.h"
#include "tests/support/open_descriptors.h"

#include <gtest/gtest.h>

#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace morvane::link::native {
namespace {

using testing::openDescriptorCount;

// poll returns the number of ready descriptors, so a timeout (0) and an error (-1) both give
// false. The two-second limit keeps a lost datagram from hanging the test.
bool waitReadable(std::int32_t fd) {
    pollfd waiting{fd, POLLIN, 0};
    return poll(&waiting, 1, 2000) == 1;
}

// A server and a client datagram socket of one family on "lo".
class DiscoveryLoopbackTest : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        address = GetParam();
        index = if_nametoindex("lo");
        // Port 0 lets the kernel choose, so tests cannot collide on a fixed port; the numbers are
        // read back below. The last argument is 1 for the server and 0 for the client.
        server = qk_discovery_bound("lo", address, 0, 1);
        client = qk_discovery_bound("lo", address, 0, 0);
        // A failed call returns a negative errno value. A fatal failure here skips the test body,
        // but TearDown still runs, which is why it checks each descriptor before closing it.
        ASSERT_GE(server, 0);
        ASSERT_GE(client, 0);
        serverPort = static_cast<std::uint16_t>(qk_socket_local_port(server));
        clientPort = static_cast<std::uint16_t>(qk_socket_local_port(client));
    }
    void TearDown() override {
        if (server >= 0) qk_socket_close(server);
        if (client >= 0) qk_socket_close(client);
    }

    // Lets a test pass null for results it does not need. The function under test refuses a null
    // port, so a local one stands in for it.
    ssize_t receive(std::uint8_t* buffer, std::size_t capacity, std::uint32_t expected, std::string* sender,
                    std::uint16_t* port) {
        char text[64] = {};
        std::uint16_t ignored = 0;
        ssize_t count = qk_discovery_receive(server, expected, buffer, capacity, text, sizeof text,
                                             port ? port : &ignored);
        if (sender) *sender = text;
        return count;
    }

    const char* address = nullptr;
    std::uint32_t index = 0;
    // Starts at -1 so that TearDown skips a socket that SetUp never made.
    std::int32_t server = -1;
    std::int32_t client = -1;
    std::uint16_t serverPort = 0;
    std::uint16_t clientPort = 0;
};

TEST_P(DiscoveryLoopbackTest, DatagramArrivesWithSenderAndInterface) {
    std::uint8_t bytes[64];
    for (int i = 0; i < 64; ++i)
        bytes[i] = static_cast<std::uint8_t>(i);
    // The array holds 64 bytes, so a length of 65 must be refused before anything is read from it.
    // Together with the zero length below and the 64 that succeeds, this fixes the accepted range
    // at 1 to 64.
    EXPECT_EQ(qk_discovery_send(client, address, serverPort, bytes, 65), -EINVAL);
    EXPECT_EQ(qk_discovery_send(client, address, serverPort, bytes, 0), -EINVAL);
    EXPECT_EQ(qk_discovery_send(client, address, 0, bytes, 20), -EINVAL);
    EXPECT_EQ(qk_discovery_send(client, address, serverPort, nullptr, 20), -EINVAL);
    ASSERT_EQ(qk_discovery_send(client, address, serverPort, bytes, 64), 0);
    // The receive does not block, so without this wait it could run before delivery and return
    // -EAGAIN.
    ASSERT_TRUE(waitReadable(server));
    std::uint8_t buffer[1024];
    std::string sender;
    std::uint16_t port = 0;
    ASSERT_EQ(receive(buffer, sizeof buffer, index, &sender, &port), 64);
    EXPECT_EQ(std::memcmp(buffer, bytes, 64), 0);
    EXPECT_EQ(sender, address);
    // The reported port is the client's own one, which is where a reply would have to go.
    EXPECT_EQ(port, clientPort);
    // Non-blocking: nothing more is pending.
    EXPECT_EQ(receive(buffer, sizeof buffer, index, nullptr, nullptr), -EAGAIN);
}

TEST_P(DiscoveryLoopbackTest, WrongInterfaceAndTruncationConsumeTheDatagram) {
    std::uint8_t bytes[20] = {1, 2, 3};
    std::uint8_t buffer[1024];
    ASSERT_EQ(qk_discovery_send(client, address, serverPort, bytes, sizeof bytes), 0);
    ASSERT_TRUE(waitReadable(server));
    // The offset makes an index that is not the loopback's. The datagram is consumed all the same:
    // had it stayed queued, the last receive of this test would find one instead of -EAGAIN.
    EXPECT_EQ(receive(buffer, sizeof buffer, index + 1000, nullptr, nullptr), -EACCES);
    ASSERT_EQ(qk_discovery_send(client, address, serverPort, bytes, sizeof bytes), 0);
    ASSERT_TRUE(waitReadable(server));
    // One byte short for the 20 sent. A cut datagram is reported as an error and not handed over
    // as a shorter one.
    EXPECT_EQ(receive(buffer, 19, index, nullptr, nullptr), -EMSGSIZE);
    EXPECT_EQ(receive(buffer, sizeof buffer, index, nullptr, nullptr), -EAGAIN);
}

TEST_P(DiscoveryLoopbackTest, ReceiveRefusesBadArguments) {
    std::uint8_t buffer[2048];
    char text[64];
    std::uint16_t port;
    // Nothing has been sent, so a call that got past its argument checks would return -EAGAIN
    // instead. The buffer is larger than the 1024 allowed, so trying 1025 stays within it.
    EXPECT_EQ(qk_discovery_receive(server, index, buffer, 0, text, sizeof text, &port), -EINVAL);
    EXPECT_EQ(qk_discovery_receive(server, index, buffer, 1025, text, sizeof text, &port), -EINVAL);
    // Index 0 never names an interface, so it cannot be used to mean "any".
    EXPECT_EQ(qk_discovery_receive(server, 0, buffer, 1024, text, sizeof text, &port), -EINVAL);
    // An IPv4 address in text needs up to 16 bytes with its terminator, so 15 is too small for
    // either family.
    EXPECT_EQ(qk_discovery_receive(server, index, buffer, 1024, text, 15, &port), -EINVAL);
    EXPECT_EQ(qk_discovery_receive(server, index, buffer, 1024, nullptr, sizeof text, &port), -EINVAL);
    EXPECT_EQ(qk_discovery_receive(server, index, buffer, 1024, text, sizeof text, nullptr), -EINVAL);
    EXPECT_EQ(qk_discovery_receive(server, index, nullptr, 1024, text, sizeof text, &port), -EINVAL);
}

// Runs each test of the fixture once per family; the address text alone decides which.
INSTANTIATE_TEST_SUITE_P(Families, DiscoveryLoopbackTest, ::testing::Values("127.0.0.1", "::1"));

TEST(QkDiscoveryTest, IPv6SenderNeedsRoomForItsAddress) {
    std::int32_t server = qk_discovery_bound("lo", "::1", 0, 1);
    std::int32_t client = qk_discovery_bound("lo", "::1", 0, 0);
    ASSERT_GE(server, 0);
    ASSERT_GE(client, 0);
    std::uint8_t bytes[4] = {};
    ASSERT_EQ(
        qk_discovery_send(client, "::1", static_cast<std::uint16_t>(qk_socket_local_port(server)), bytes, 4),
        0);
    ASSERT_TRUE(waitReadable(server));
    std::uint8_t buffer[64];
    char text[64];
    std::uint16_t port;
    // IPv6 text needs room for 46 bytes. The size is judged by the family and not by the actual
    // sender, since "::1" would fit easily.
    EXPECT_EQ(qk_discovery_receive(server, if_nametoindex("lo"), buffer, sizeof buffer, text, 45, &port),
              -EINVAL);
    qk_socket_close(server);
    qk_socket_close(client);
}

TEST(QkDiscoveryTest, BoundRefusalsLeakNothing) {
    // Counted before the first call and compared after the last, so a descriptor left open by any
    // one of the refusals shows up.
    int before = openDescriptorCount();
    EXPECT_EQ(qk_discovery_bound("qk_no_iface", "127.0.0.1", 0, 0), -ENXIO);
    EXPECT_EQ(qk_discovery_bound("lo", "127.0.0.1", 0, 2), -EINVAL);
    // A scope suffix is refused even when it names the very interface passed as the first
    // argument.
    EXPECT_EQ(qk_discovery_bound("lo", "::1%lo", 0, 0), -EINVAL);
    EXPECT_EQ(qk_discovery_bound("lo", "nonsense", 0, 1), -EINVAL);
    // A client on an address the link does not have: the socket made for it is closed.
    EXPECT_EQ(qk_discovery_bound("lo", "192.0.2.1", 0, 0), -EADDRNOTAVAIL);
    EXPECT_EQ(openDescriptorCount(), before);
}

TEST(QkDiscoveryTest, SendRefusesAnotherFamilyAndAnUnboundSocket) {
    std::int32_t client = qk_discovery_bound("lo", "::1", 0, 0);
    ASSERT_GE(client, 0);
    std::uint8_t bytes[4] = {};
    // The client is an IPv6 socket, so a valid IPv4 address is a family error, while the bracketed
    // form below is not an address at all.
    EXPECT_EQ(qk_discovery_send(client, "127.0.0.1", 51986, bytes, 4), -EAFNOSUPPORT);
    EXPECT_EQ(qk_discovery_send(client, "[::1]", 51986, bytes, 4), -EINVAL);
    qk_socket_close(client);
    // Made directly and so tied to no interface. The send is refused with -ENXIO although plain
    // loopback traffic would not need one.
    std::int32_t unbound = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(qk_discovery_send(unbound, "127.0.0.1", 51986, bytes, 4), -ENXIO);
    close(unbound);
}

TEST(QkDiscoveryTest, TwoServersShareOnePort) {
    std::int32_t first = qk_discovery_bound("lo", "127.0.0.1", 0, 1);
    ASSERT_GE(first, 0);
    // The second server asks for the exact port the first was given, while the first is still
    // open. Session listeners behave differently: there a second bind to the port fails.
    auto port = static_cast<std::uint16_t>(qk_socket_local_port(first));
    std::int32_t second = qk_discovery_bound("lo", "127.0.0.1", port, 1);
    EXPECT_GE(second, 0);
    qk_socket_close(first);
    // The check above is not fatal, so the descriptor may still be negative here.
    if (second >= 0) qk_socket_close(second);
}

}  // namespace
}  // namespace morvane::link::native

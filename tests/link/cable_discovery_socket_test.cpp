// The discovery socket on the loopback interface: what it reports, what it drops, how it answers
// and how it closes. The cable tests with real links are in tests/e2e.

#include "link/cable_discovery_socket.h"

#include "link/cable_discovery_packet.h"
#include "link/varno_error.h"
#include "platform/dispatch/serial_queue.h"
#include "tests/link/loopback_udp_socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace morvane::link {
namespace {

using Bytes = std::vector<std::uint8_t>;
using platform::dispatch::SerialQueue;
using testing::LoopbackUdpSocket;
using testing::openDescriptors;

// A port nobody uses right now: servers share ports through the reuse options, so a test must not
// land on the port of another test's server.
std::uint16_t freePort(bool ipv6) {
    return LoopbackUdpSocket(ipv6).port();
}

struct Datagram {
    Bytes bytes;
    std::string address;
    std::uint16_t port;
};

// What the socket reported, collected on its queue and awaited on the test thread.
struct Collected {
    // Guards both lists: the handler adds on the queue's thread while the test thread waits.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Datagram> datagrams;
    std::vector<std::string> errors;

    void add(Datagram datagram) {
        std::lock_guard guard(lock);
        datagrams.push_back(std::move(datagram));
        changed.notify_all();
    }
    bool waitFor(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(3)) {
        std::unique_lock guard(lock);
        // The predicate is checked before waiting, so datagrams that arrived earlier count too. It
        // is satisfied by more than count, so a test for an exact number has to check the size
        // afterwards.
        return changed.wait_for(guard, timeout, [&] { return datagrams.size() >= count; });
    }
    std::size_t size() {
        std::lock_guard guard(lock);
        return datagrams.size();
    }
};

// Every test runs once for each address family; the parameter is true for IPv6.
class CableDiscoverySocketTest : public ::testing::TestWithParam<bool> {
  protected:
    bool ipv6() const { return GetParam(); }
    WiredAddress loopback() const { return WiredAddress("lo", ipv6() ? "::1" : "127.0.0.1"); }

    std::shared_ptr<CableDiscoverySocket> make(bool server, std::uint16_t port, bool answer = false) {
        std::shared_ptr<CableDiscoverySocket> socket;
        // Creation and handler setup run as one task on the socket's queue, and sync() makes the
        // socket ready for use when this returns.
        queue->sync([&] {
            socket = CableDiscoverySocket::create(loopback(), server, queue, port);
            // The socket owns its handler, so a strong reference captured there would form a cycle
            // and the socket would never be released.
            std::weak_ptr<CableDiscoverySocket> weak = socket;
            socket->setOnDatagram([this, weak, answer](std::span<const std::uint8_t> bytes,
                                                       const std::string& address, std::uint16_t from) {
                // Copied, since the bytes are only borrowed for the call. It is recorded before
                // the answer goes out, so collected also holds queries that get an answer.
                collected.add({Bytes(bytes.begin(), bytes.end()), address, from});
                auto self = weak.lock();
                if (!answer || !self) return;
                if (auto response = CableDiscoveryPacket::response(bytes))
                    self->send(*response, address, from);
            });
        });
        return socket;
    }

    // Lets the queue finish what was posted to it (a cancelled read source closes its descriptor there).
    void drain() {
        // One empty task waits for what is already queued. Repeating it also covers work that such
        // a task posts in turn.
        for (int i = 0; i < 3; ++i)
            queue->sync([] {});
    }

    std::shared_ptr<SerialQueue> queue = SerialQueue::create("morvane.test.discovery");
    Collected collected;
};

INSTANTIATE_TEST_SUITE_P(Families, CableDiscoverySocketTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "IPv6" : "IPv4"; });

TEST_P(CableDiscoverySocketTest, ReportsDatagramsUpToSixtyFourBytesAndDropsLongerOnes) {
    const std::uint16_t port = freePort(ipv6());
    auto server = make(true, port);
    LoopbackUdpSocket peer(ipv6());
    // One byte over the limit, then exactly at it. An empty datagram is valid in UDP and must be
    // reported, so three of the five arrive, in the order sent.
    ASSERT_TRUE(peer.send(Bytes(65, 0xAA), port));
    ASSERT_TRUE(peer.send(Bytes(64, 0x64), port));
    ASSERT_TRUE(peer.send(Bytes{}, port));
    ASSERT_TRUE(peer.send(Bytes(1000, 0xBB), port));
    ASSERT_TRUE(peer.send(Bytes{1, 2, 3}, port));
    ASSERT_TRUE(collected.waitFor(3));
    // Gives a datagram that should have been dropped time to appear before the exact count is
    // checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(collected.size(), 3u);
    EXPECT_EQ(collected.datagrams[0].bytes, Bytes(64, 0x64));
    EXPECT_TRUE(collected.datagrams[1].bytes.empty());
    EXPECT_EQ(collected.datagrams[2].bytes, (Bytes{1, 2, 3}));
    EXPECT_EQ(collected.datagrams[2].address, loopback().address);
    EXPECT_EQ(collected.datagrams[2].port, peer.port());
    // Dropping a datagram that is too long is not an error and must not close the socket.
    queue->sync([&] { EXPECT_FALSE(server->isClosed()); });
    queue->sync([&] { server->cancel(); });
}

TEST_P(CableDiscoverySocketTest, ReadsABurstLongerThanOneWake) {
    const std::uint16_t port = freePort(ipv6());
    auto server = make(true, port);
    LoopbackUdpSocket peer(ipv6());
    // Each payload is its own index, so a lost, repeated or reordered datagram shows up in the
    // comparison below.
    for (std::uint8_t i = 0; i < 80; ++i)
        ASSERT_TRUE(peer.send(Bytes{i}, port));
    ASSERT_TRUE(collected.waitFor(80));
    for (std::uint8_t i = 0; i < 80; ++i)
        EXPECT_EQ(collected.datagrams[i].bytes, Bytes{i});
    queue->sync([&] { server->cancel(); });
}

TEST_P(CableDiscoverySocketTest, AnswersLeaveFromTheReplySocket) {
    const std::uint16_t port = freePort(ipv6());
    auto server = make(true, port, true);
    LoopbackUdpSocket peer(ipv6());
    const Bytes nonce(16, 0x5A);
    const auto query = CableDiscoveryPacket::query(nonce);
    ASSERT_TRUE(peer.send(Bytes(query.begin(), query.end()), port));
    auto answer = peer.receive();
    ASSERT_TRUE(answer);
    // Built by the same function that the server's handler uses, so this checks how the answer
    // travels and not its format.
    const auto expected = CableDiscoveryPacket::response(query);
    EXPECT_EQ(answer->bytes, Bytes(expected->begin(), expected->end()));
    EXPECT_EQ(answer->address, loopback().address);
    // The answer comes from a different port than the one queried, so a client must not expect the
    // two to match.
    EXPECT_NE(answer->port, port);
    EXPECT_NE(answer->port, 0);
    queue->sync([&] { server->cancel(); });
}

TEST_P(CableDiscoverySocketTest, ClientModeSendsAndReceivesOnOneSocket) {
    auto client = make(false, 51986);
    LoopbackUdpSocket viewer(ipv6());
    queue->sync([&] { client->send(Bytes{9, 8, 7}, loopback().address, viewer.port()); });
    auto query = viewer.receive();
    ASSERT_TRUE(query);
    EXPECT_EQ(query->bytes, (Bytes{9, 8, 7}));
    // In client mode the given port is not the local one: the query leaves from another port, and
    // a reply to that port reaches the same socket.
    EXPECT_NE(query->port, 51986);
    ASSERT_TRUE(viewer.send(Bytes{6}, query->port));
    ASSERT_TRUE(collected.waitFor(1));
    EXPECT_EQ(collected.datagrams[0].bytes, Bytes{6});
    queue->sync([&] { client->cancel(); });
}

TEST_P(CableDiscoverySocketTest, SendFailuresAreReportedAndLeaveTheSocketOpen) {
    auto client = make(false, 0);
    LoopbackUdpSocket viewer(ipv6());
    // A valid address of the wrong family gives EAFNOSUPPORT, while text that is no address at all
    // gives EINVAL.
    const std::string otherFamily = ipv6() ? "127.0.0.1" : "::1";
    struct Case {
        Bytes bytes;
        std::string address;
        std::uint16_t port;
        int error;
    };
    // The empty payload and the 65-byte one lie just outside the accepted sizes of 1 to 64 bytes.
    // Receiving differs, as it does report an empty datagram.
    const std::vector<Case> cases = {
        {Bytes{}, loopback().address, viewer.port(), EINVAL},
        {Bytes(65, 1), loopback().address, viewer.port(), EINVAL},
        {Bytes{1}, loopback().address, 0, EINVAL},
        {Bytes{1}, otherFamily, viewer.port(), EAFNOSUPPORT},
        {Bytes{1}, "not an address", viewer.port(), EINVAL},
    };
    queue->sync([&] {
        for (const Case& c : cases) {
            try {
                client->send(c.bytes, c.address, c.port);
                ADD_FAILURE() << c.address << " " << c.bytes.size();
            } catch (const VarnoError& error) {
                EXPECT_EQ(error.message(), std::string("Cable discovery: ") + std::strerror(c.error) + ".");
            }
        }
        EXPECT_FALSE(client->isClosed());
        // The largest allowed payload, sent after five failures in a row, shows that none of them
        // harmed the socket.
        client->send(Bytes(64, 1), loopback().address, viewer.port());
    });
    auto received = viewer.receive();
    ASSERT_TRUE(received);
    EXPECT_EQ(received->bytes.size(), 64u);
    queue->sync([&] { client->cancel(); });
}

TEST_P(CableDiscoverySocketTest, CancelIsFinal) {
    const std::uint16_t port = freePort(ipv6());
    auto server = make(true, port, true);
    LoopbackUdpSocket peer(ipv6());
    queue->sync([&] {
        // Replaces any earlier handler, so an error reported by either cancel() fails the test.
        server->setOnError([](const std::string&) { ADD_FAILURE() << "no error after cancel"; });
        server->cancel();
        server->cancel();
        EXPECT_TRUE(server->isClosed());
        // Cancelling clears both handlers and so releases whatever they captured.
        EXPECT_FALSE(server->onDatagram());
        EXPECT_FALSE(server->onError());
        // Silently ignored: nothing is sent, nothing is thrown.
        server->send(Bytes{1}, loopback().address, peer.port());
        // On an open socket these arguments throw EINVAL, so the closed check has to come before
        // the argument checks.
        server->send(Bytes{}, loopback().address, 0);
    });
    // A valid query that this server would answer if it were open, so the silence comes from the
    // cancel.
    const auto query = CableDiscoveryPacket::query(Bytes(16, 1));
    ASSERT_TRUE(peer.send(Bytes(query.begin(), query.end()), port));
    EXPECT_FALSE(peer.receive(std::chrono::milliseconds(200)));
    EXPECT_EQ(collected.size(), 0u);
}

TEST_P(CableDiscoverySocketTest, AHandlerMayCloseItsOwnSocket) {
    const std::uint16_t port = freePort(ipv6());
    std::shared_ptr<CableDiscoverySocket> server = make(true, port);
    queue->sync([&] {
        server->setOnDatagram([&](std::span<const std::uint8_t> bytes, const std::string&, std::uint16_t) {
            collected.add({Bytes(bytes.begin(), bytes.end()), "", 0});
            // The handler closes the socket and then drops the test's reference to it while the
            // socket is still calling the handler. The socket therefore has to keep itself and the
            // running handler alive until the call returns.
            server->cancel();
            server.reset();
        });
    });
    LoopbackUdpSocket peer(ipv6());
    // Several datagrams may already be waiting when the first is handled; after the cancel the
    // others must not be reported.
    for (std::uint8_t i = 0; i < 5; ++i)
        ASSERT_TRUE(peer.send(Bytes{i}, port));
    ASSERT_TRUE(collected.waitFor(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    queue->sync([] {});  // the handler's writes to `server` happen before the test reads it again
    EXPECT_EQ(collected.size(), 1u);
}

TEST_P(CableDiscoverySocketTest, LeavesNoDescriptorOpen) {
    // The queue's reactor opens its own descriptors with the first socket; they stay.
    auto first = make(false, 0);
    queue->sync([&] {
        first->cancel();
        first.reset();
    });
    drain();
    // The baseline is taken after the first socket has gone, so it includes only the descriptors
    // that stay open with the queue.
    const int before = openDescriptors();
    {
        auto server = make(true, freePort(ipv6()));
        auto client = make(false, 0);
        auto released = make(true, freePort(ipv6()));  // released without cancel
        queue->sync([&] {
            server->cancel();
            try {
                // A creation that fails halfway must also close whatever it had opened by then.
                CableDiscoverySocket::create(WiredAddress("qk_no_iface", "127.0.0.1", 0), true, queue, 51986);
            } catch (const VarnoError&) {
            }
        });
        // Shows that the count does notice open sockets; without this, the equality at the end
        // could hold for the wrong reason.
        EXPECT_GT(openDescriptors(), before);
        // The last references are dropped on the queue. Of the three, only server was cancelled,
        // so the destructor alone has to close the descriptors of the other two.
        queue->sync([&] {
            server.reset();
            client.reset();
            released.reset();
        });
    }
    // Descriptors may be closed by tasks still on the queue, so the count is only final after
    // these have run.
    drain();
    EXPECT_EQ(openDescriptors(), before);
}

TEST(CableDiscoverySocket, NamesAMissingInterface) {
    auto queue = SerialQueue::create("morvane.test.discovery");
    // Both modes must fail at creation with the interface name in the message, so that the user
    // can tell which link is meant.
    for (bool server : {true, false}) {
        queue->sync([&] {
            try {
                CableDiscoverySocket::create(WiredAddress("qk_no_iface", "fe80::1", 0), server, queue, 51986);
                ADD_FAILURE();
            } catch (const VarnoError& error) {
                // The exception is caught inside the task, so it does not have to pass through
                // sync(). The system's own text for ENXIO follows the name.
                EXPECT_EQ(error.message(),
                          std::string("Cable discovery on qk_no_iface: ") + std::strerror(ENXIO) + ".");
            }
        });
    }
}

}  // namespace
}  // namespace morvane::link

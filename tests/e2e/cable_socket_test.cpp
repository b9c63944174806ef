// Cable sockets across a veth pair between two network namespaces: sessions on IPv6 link-local and
// IPv4 link-local addresses, the connect deadline, and discovery datagrams by multicast and broadcast.

#include "link/cable_connection.h"
#include "link/cable_discovery_packet.h"
#include "link/cable_listener.h"
#include "link/native/qk_socket.h"
#include "link/peer.h"
#include "platform/dispatch/main_queue.h"
#include "tests/support/child_require.h"
#include "tests/support/net_namespace.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace morvane::link {
namespace {

using namespace std::chrono_literals;
using platform::dispatch::LoopMainQueue;
using testing::CablePair;
using testing::CableSide;
using testing::ChildProcess;
using testing::ChildResult;
using testing::runInNamespace;
using testing::spawnInNamespace;

// Each test works in network namespaces of its own, so these fixed ports do not collide with other
// programs on the machine.
constexpr std::uint16_t sessionPort = Peer::port;
constexpr std::uint16_t discoveryPort = CableDiscoveryPacket::port;

// The result refers into `side`, which must outlive it.
const std::string& addressOf(const CableSide& side, bool ipv6) {
    return ipv6 ? side.ipv6Address : side.ipv4Address;
}

WiredAddress linkOf(const CableSide& side, bool ipv6) {
    // The index is the one seen in the side's own namespace, so this value belongs in a child that
    // runs there.
    return WiredAddress(side.interfaceName, addressOf(side, ipv6), side.interfaceIndex);
}

// A pipe for a child to say it is ready.
struct ReadySignal {
    // -1 marks an end that is closed or was never opened, and the destructor skips it. The object
    // must be passed by reference: a copy would close the same descriptors a second time.
    int fds[2] = {-1, -1};
    ReadySignal() {
        // If there is no pipe, the read in wait() fails and it returns false, so the test stops
        // there.
        if (pipe(fds) != 0) fds[0] = fds[1] = -1;
    }
    ~ReadySignal() {
        for (int fd : fds)
            if (fd >= 0) close(fd);
    }
    void signal() const {
        if (write(fds[1], "r", 1) != 1) std::perror("ready signal");
    }
    bool wait() {
        // Must run after the child was started. Once the parent's write end is closed, a child
        // that dies early leaves no writer, so the read returns 0 and the result is false. The
        // object cannot signal after this.
        close(fds[1]);
        fds[1] = -1;
        char byte;
        return read(fds[0], &byte, 1) == 1;
    }
};

// The Viewer's side: listen on b's link, accept one session, check the peer, read and answer.
int viewerSide(const CablePair& pair, bool ipv6, const ReadySignal& ready) {
    // Runs as the child in b's namespace and returns 0 or the code of the check that failed. Work
    // is posted to the queue, which this function then drives with runUntil and runFor.
    auto queue = LoopMainQueue::create();
    auto listener = CableListener::create(linkOf(pair.b(), ipv6), sessionPort);
    std::shared_ptr<CableConnection> session;
    queue->async([&] {
        // The handler is set before start, so the first connection finds it in place. Moving the
        // pointer into `session` keeps the connection alive after the handler returns.
        listener->setNewConnectionHandler(
            [&](std::shared_ptr<CableConnection> c) { session = std::move(c); });
        listener->start(queue);
    });
    // Comes after create(), which throws when the address cannot be used. In that case the child
    // ends without a signal and the parent does not go on to connect.
    ready.signal();
    // The numbers given to CHILD_REQUIRE differ throughout these tests, so the code in a failed
    // result points to a single check.
    CHILD_REQUIRE(queue->runUntil([&] { return session != nullptr; }, 5s), 10);
    // No scope suffix on the peer's link-local address.
    CHILD_REQUIRE(session->remoteAddress() == addressOf(pair.a(), ipv6), 11);
    bool done = false;
    std::string received;
    queue->async([&] {
        session->start(queue);
        session->receiveExactly(
            5, [&](std::optional<CableData> data, bool end, std::optional<VarnoError> error) {
                // Data that comes with an end or an error is not accepted, and `received` stays
                // empty. The answer is sent either way, so `done` does not depend on what was
                // read.
                if (data && !end && !error) received.assign(data->begin(), data->end());
                session->send(CableData{'w', 'o', 'r', 'l', 'd'},
                              [&](std::optional<VarnoError>) { done = true; });
            });
    });
    CHILD_REQUIRE(queue->runUntil([&] { return done; }, 5s), 12);
    CHILD_REQUIRE(received == "hello", 13);
    queue->async([&] {
        session->cancel();
        listener->cancel();
    });
    // The cancellations were just posted. Returning at once would leave them no time to run.
    queue->runFor(20ms);
    return 0;
}

// The sending side: connect from a's link, send and read the answer.
int hostSide(const CablePair& pair, bool ipv6) {
    auto queue = LoopMainQueue::create();
    auto connection =
        CableConnection::connecting(addressOf(pair.b(), ipv6), sessionPort, linkOf(pair.a(), ipv6));
    std::optional<CableState> state;
    std::optional<std::string> answer;
    queue->async([&] {
        // Set before start, so that no state change is missed.
        connection->setStateUpdateHandler([&](CableState s) {
            state = s;
            // Data is exchanged once the connection is ready. Other states are just recorded in
            // `state`, which can end the wait below.
            if (!s.isReady()) return;
            connection->send(CableData{'h', 'e', 'l', 'l', 'o'}, [](std::optional<VarnoError>) {});
            connection->receiveExactly(5,
                                       [&](std::optional<CableData> data, bool, std::optional<VarnoError>) {
                                           // The text "(none)" tells a read without data from an
                                           // answer still to come, so the wait ends at once and
                                           // the check for "world" fails.
                                           answer = data ? std::string(data->begin(), data->end()) : "(none)";
                                       });
        });
        connection->start(queue);
    });
    // Waits for an answer or for a state other than ready, so a failed connect does not use up the
    // five seconds. In that case `answer` is empty, the error is printed and code 21 is returned.
    CHILD_REQUIRE(queue->runUntil([&] { return answer.has_value() || (state && !state->isReady()); }, 5s),
                  20);
    if (state && state->error) std::fprintf(stderr, "%s\n", state->error->what());
    CHILD_REQUIRE(answer == "world", 21);
    CHILD_REQUIRE(connection->remoteAddress() == addressOf(pair.b(), ipv6), 22);
    queue->async([&] { connection->cancel(); });
    queue->runFor(20ms);
    return 0;
}

// The parameter chooses the address family, true for IPv6, so each TEST_P below runs once for
// either family.
class CableSocketTest : public ::testing::TestWithParam<bool> {};

TEST_P(CableSocketTest, SessionCrossesTheCable) {
    MORVANE_SKIP_WITHOUT_ROOT();
    CablePair pair;
    bool ipv6 = GetParam();
    ReadySignal ready;
    ChildProcess viewer =
        spawnInNamespace(pair.b().namespaceName, [&] { return viewerSide(pair, ipv6, ready); });
    // The text after << is evaluated just on failure. viewer.wait() then tells why the child ended
    // before its signal.
    ASSERT_TRUE(ready.wait()) << viewer.wait();
    // The host side runs to its end here while the viewer is still a separate process, collected
    // below.
    ChildResult host = runInNamespace(pair.a().namespaceName, [&] { return hostSide(pair, ipv6); });
    EXPECT_TRUE(host.succeeded()) << "host side " << host;
    ChildResult result = viewer.wait(10s);
    EXPECT_TRUE(result.succeeded()) << "viewer side " << result;
}

TEST_P(CableSocketTest, ConnectToASilentAddressTimesOutAfterTheDeadline) {
    MORVANE_SKIP_WITHOUT_ROOT();
    CablePair pair;
    bool ipv6 = GetParam();
    // Neither end of the cable answers at this address, so there is no refusal and the attempt has
    // to end by its deadline.
    std::string silent = ipv6 ? "fe80::99" : "169.254.10.99";
    ChildResult result = runInNamespace(pair.a().namespaceName, [&] {
        auto queue = LoopMainQueue::create();
        auto connection = CableConnection::connecting(silent, sessionPort, linkOf(pair.a(), ipv6));
        std::optional<CableState> state;
        auto started = std::chrono::steady_clock::now();
        queue->async([&] {
            connection->setStateUpdateHandler([&](CableState s) { state = s; });
            connection->start(queue);
        });
        // Six seconds lie well above the upper bound checked below, so a late timeout is still
        // measured and reported as code 33.
        CHILD_REQUIRE(queue->runUntil([&] { return state.has_value(); }, 6s), 30);
        auto elapsed = std::chrono::steady_clock::now() - started;
        CHILD_REQUIRE(!state->isReady(), 31);
        std::fprintf(
            stderr, "%s after %lld ms\n", state->error->what(),
            static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
        // The text names the address without an interface suffix. 110 is ETIMEDOUT on Linux.
        CHILD_REQUIRE(state->error->message() == "Connect to " + silent + ": Connection timed out (110).",
                      32);
        CHILD_REQUIRE(elapsed >= 2400ms && elapsed < 3500ms, 33);
        queue->async([&] { connection->cancel(); });
        queue->runFor(20ms);
        connection.reset();

        // Cancelled while connecting: the connect returns at once, so releasing does not wait for it.
        auto waiting = CableConnection::connecting(silent, sessionPort, linkOf(pair.a(), ipv6));
        bool reported = false;
        queue->async([&] {
            waiting->setStateUpdateHandler([&](CableState) { reported = true; });
            waiting->start(queue);
        });
        // Lets the connect get under way before it is cancelled, while staying far below the
        // deadline measured above.
        queue->runFor(100ms);
        started = std::chrono::steady_clock::now();
        // The cancel and the release both run on the queue. The reset clears the captured pointer
        // itself.
        queue->async([&] {
            waiting->cancel();
            waiting.reset();
        });
        queue->runFor(50ms);
        // A null pointer shows that the posted block ran to its end, including the release.
        CHILD_REQUIRE(waiting == nullptr, 34);
        // Had the release waited for the connect, it would have taken the rest of the deadline,
        // more than two seconds.
        CHILD_REQUIRE(std::chrono::steady_clock::now() - started < 1s, 35);
        // The cancelled connection must not report its cancellation as a state.
        CHILD_REQUIRE(!reported, 36);
        return 0;
    });
    EXPECT_TRUE(result.succeeded()) << result;
}

TEST_P(CableSocketTest, ListenerNeedsTheLinksAddress) {
    MORVANE_SKIP_WITHOUT_ROOT();
    CablePair pair;
    bool ipv6 = GetParam();
    const CableSide& a = pair.a();
    ChildResult result = runInNamespace(a.namespaceName, [&] {
        // The other end's address is not this link's.
        try {
            CableListener::create(WiredAddress(a.interfaceName, addressOf(pair.b(), ipv6)), sessionPort);
            // Reached when create() accepts an address it should have refused.
            return 40;
        } catch (const VarnoError& error) {
            // The escape is the dash between interface and address. 99 is EADDRNOTAVAIL on Linux.
            std::string expected = "Listen on " + a.interfaceName + " \u2014 " + addressOf(pair.b(), ipv6) +
                                   ": Cannot assign requested address (99).";
            // Prints the actual text, because code 41 alone does not show how it differs.
            if (error.message() != expected) std::fprintf(stderr, "%s\n", error.what());
            CHILD_REQUIRE(error.message() == expected, 41);
        }
        auto listener = CableListener::create(linkOf(a, ipv6), sessionPort);
        CHILD_REQUIRE(listener->localPort() == sessionPort, 42);
        listener->cancel();
        return 0;
    });
    EXPECT_TRUE(result.succeeded()) << result;
}

// A query from a to the group (IPv6) or by broadcast (IPv4), received by b's server socket with a's
// address and the arrival interface, and an answer from b's client socket back to a.
TEST_P(CableSocketTest, DiscoveryDatagramsReachTheServerAndAnswersComeBack) {
    MORVANE_SKIP_WITHOUT_ROOT();
    CablePair pair;
    bool ipv6 = GetParam();
    ReadySignal ready;
    ChildProcess server = spawnInNamespace(pair.b().namespaceName, [&] {
        const CableSide& b = pair.b();
        // This is the server socket, on the discovery port and with 1 as its last argument. The
        // one below takes port 0, so the kernel chooses, and sends the answer.
        std::int32_t input =
            native::qk_discovery_bound(b.interfaceName.c_str(), addressOf(b, ipv6).c_str(), discoveryPort, 1);
        std::int32_t output =
            native::qk_discovery_bound(b.interfaceName.c_str(), addressOf(b, ipv6).c_str(), 0, 0);
        CHILD_REQUIRE(input >= 0 && output >= 0, 50);
        ready.signal();
        std::uint8_t buffer[64];
        // 46 bytes hold the longest text of an IPv6 address with its closing zero.
        char sender[46];
        std::uint16_t port = 0;
        // Starting with -EAGAIN lets the loop begin.
        ssize_t count = -EAGAIN;
        // The receive does not wait: -EAGAIN means that nothing has arrived yet. 500 tries with 10
        // ms between them make about five seconds, and another result ends the loop at once.
        for (int i = 0; i < 500 && count == -EAGAIN; ++i) {
            count = native::qk_discovery_receive(input, b.interfaceIndex, buffer, sizeof buffer, sender,
                                                 sizeof sender, &port);
            if (count == -EAGAIN) usleep(10'000);
        }
        CHILD_REQUIRE(count == 20, 51);
        CHILD_REQUIRE(std::memcmp(buffer, "QK5Q", 4) == 0, 52);
        // One operand is a std::string, so the characters are compared and not the pointers.
        CHILD_REQUIRE(sender == addressOf(pair.a(), ipv6), 53);
        // Turns the query into an answer in place. The other 16 of the 20 bytes go back as they
        // came.
        std::memcpy(buffer, "QK5A", 4);
        // Goes to the port the query came from, which the kernel chose for a's socket.
        CHILD_REQUIRE(native::qk_discovery_send(output, sender, port, buffer, 20) == 0, 54);
        native::qk_socket_close(input);
        native::qk_socket_close(output);
        return 0;
    });
    ASSERT_TRUE(ready.wait()) << server.wait();
    ChildResult client = runInNamespace(pair.a().namespaceName, [&] {
        const CableSide& a = pair.a();
        // The same socket sends the query and receives the answer, so it must stay open until the
        // answer is in.
        std::int32_t fd =
            native::qk_discovery_bound(a.interfaceName.c_str(), addressOf(a, ipv6).c_str(), 0, 0);
        CHILD_REQUIRE(fd >= 0, 60);
        // The 16 bytes not listed are zero.
        std::uint8_t query[20] = {'Q', 'K', '5', 'Q'};
        // IPv6 has no broadcast, so the query goes to a multicast group of link scope. The IPv4
        // address is the limited broadcast, which routers do not pass on.
        CHILD_REQUIRE(native::qk_discovery_send(fd, ipv6 ? "ff02::114" : "255.255.255.255", discoveryPort,
                                                query, 20) == 0,
                      61);
        std::uint8_t buffer[64];
        char sender[46];
        std::uint16_t port = 0;
        ssize_t count = -EAGAIN;
        for (int i = 0; i < 500 && count == -EAGAIN; ++i) {
            count = native::qk_discovery_receive(fd, a.interfaceIndex, buffer, sizeof buffer, sender,
                                                 sizeof sender, &port);
            if (count == -EAGAIN) usleep(10'000);
        }
        CHILD_REQUIRE(count == 20, 62);
        CHILD_REQUIRE(std::memcmp(buffer, "QK5A", 4) == 0, 63);
        // The answer must carry b's own address, not the group or broadcast address that the query
        // was sent to.
        CHILD_REQUIRE(sender == addressOf(pair.b(), ipv6), 64);
        native::qk_socket_close(fd);
        return 0;
    });
    EXPECT_TRUE(client.succeeded()) << "client " << client;
    // Checked as well as the client, whose failure alone would not tell whether the query or the
    // answer was lost.
    ChildResult result = server.wait(10s);
    EXPECT_TRUE(result.succeeded()) << "server " << result;
}

// The last argument names the two runs. GoogleTest needs such names to be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Families, CableSocketTest, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "IPv6" : "IPv4"); });

}  // namespace
}  // namespace morvane::link

// Discovery across real cable links: a query to ff02::114 or 255.255.255.255 is answered with its
// own nonce, on its own link only, from the link's own address by the reply socket on its
// ephemeral port; two links share the server port; any datagram is survived without a leak.

#include "link/cable_discovery_packet.h"
#include "link/cable_discovery_socket.h"
#include "link/varno_error.h"
#include "platform/dispatch/serial_queue.h"
#include "tests/support/net_namespace.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace morvane::link {
namespace {

using Bytes = std::vector<std::uint8_t>;
using morvane::testing::CablePair;
using morvane::testing::CableSide;
using morvane::testing::ChildProcess;
using morvane::testing::ChildResult;
using morvane::testing::runCommand;
using morvane::testing::spawnInNamespace;
using platform::dispatch::SerialQueue;
using namespace std::chrono_literals;

constexpr const char* ipTool = "/usr/sbin/ip";

// Throws when the command fails, so a half-configured link stops the test at once and does not
// surface later as a query without an answer.
void ip(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {ipTool};
    argv.insert(argv.end(), args.begin(), args.end());
    auto result = runCommand(argv);
    if (result.exitCode != 0) throw std::runtime_error("ip failed: " + result.output);
}

// Moves the a-side interface of a second cable pair into the first pair's namespace a, so that the
// Viewer's namespace has two cable links, each to its own Host namespace.
struct SecondLink {
    std::string interface;
    std::string ipv6 = "fe80::3";
    std::string ipv4 = "169.254.20.1";

    // Leaves the interface up, addressed and with carrier. Afterwards second.a() still names the
    // old namespace, where the interface no longer is, so use the fields of this struct for the
    // Viewer's second link.
    SecondLink(const CablePair& first, const CablePair& second) : interface(second.a().interfaceName) {
        const std::string& ns = first.a().namespaceName;
        // Has to come first, as the later commands look for the interface in the new namespace.
        // Linux takes an interface down and drops its addresses when it is moved, which is why
        // both are set up again below.
        ip({"-n", second.a().namespaceName, "link", "set", "dev", interface, "netns", ns});
        // Must precede "up": otherwise the kernel would add a link-local address of its own next
        // to fe80::3, and answers could come from that one.
        ip({"-n", ns, "link", "set", "dev", interface, "addrgenmode", "none"});
        ip({"-n", ns, "address", "add", ipv6 + "/64", "dev", interface, "nodad"});
        ip({"-n", ns, "address", "add", ipv4 + "/16", "dev", interface, "scope", "link"});
        ip({"-n", ns, "link", "set", "dev", interface, "up"});
        // "up" only asks for the link; LOWER_UP appears once there is carrier. Sending earlier
        // could lose the first datagrams.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (
            runCommand({ipTool, "-n", ns, "-o", "link", "show", "dev", interface}).output.find("LOWER_UP") ==
            std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("no carrier on " + interface);
            std::this_thread::sleep_for(20ms);
        }
    }
};

// Sixteen equal bytes, so the seed alone tells the Hosts apart: 0x11 for the first link, 0x22 for
// the second.
Bytes nonceFor(std::uint8_t seed) {
    return Bytes(16, seed);
}

std::string addressOf(const CableSide& side, bool ipv6) {
    return ipv6 ? side.ipv6Address : side.ipv4Address;
}

// The Viewer's side: a server-mode socket per link, answering every query as the engine does, and
// noting which nonces each link heard. Exits once every link has answered and a little more time
// has shown that nothing strays across.
int runViewer(const std::vector<WiredAddress>& links, const std::vector<Bytes>& expectedNonces) {
    auto queue = SerialQueue::create("morvane.test.viewer");
    std::mutex lock;
    // One set per link, at the same index as links and expectedNonces. A Host repeats its query
    // until it is answered, and the set folds the repeats into one entry.
    std::vector<std::set<Bytes>> heard(links.size());
    std::atomic<int> sendFailures{0};
    std::vector<std::shared_ptr<CableDiscoverySocket>> sockets;
    queue->sync([&] {
        for (std::size_t i = 0; i < links.size(); ++i) {
            auto socket = CableDiscoverySocket::create(links[i], true, queue, CableDiscoveryPacket::port);
            std::weak_ptr<CableDiscoverySocket> weak = socket;
            // i is copied because the loop variable changes and ends before the callbacks run. The
            // locals taken by reference stay valid because the sockets are cancelled before the
            // function returns.
            socket->setOnDatagram([&, i, weak](std::span<const std::uint8_t> datagram,
                                               const std::string& source, std::uint16_t port) {
                auto answer = CableDiscoveryPacket::response(datagram);
                auto self = weak.lock();
                if (!answer || !self) return;
                {
                    std::lock_guard guard(lock);
                    // The nonce follows a 4-byte tag, so a 20-byte query leaves 16 bytes here.
                    // This is reached only for datagrams that response has agreed to answer.
                    heard[i].insert(Bytes(datagram.begin() + 4, datagram.end()));
                }
                try {
                    self->send(*answer, source, port);
                } catch (const VarnoError&) {
                    ++sendFailures;
                }
            });
            sockets.push_back(socket);
        }
    });
    // Longer than the 8 seconds a Host keeps trying, so the Viewer does not give up first.
    const auto deadline = std::chrono::steady_clock::now() + 12s;
    std::optional<std::chrono::steady_clock::time_point> allHeard;
    while (std::chrono::steady_clock::now() < deadline) {
        bool every = true;
        {
            std::lock_guard guard(lock);
            for (const auto& set : heard)
                every = every && !set.empty();
        }
        // Set only once, so the 600 ms count from the moment when every link had first heard
        // something.
        if (every && !allHeard) allHeard = std::chrono::steady_clock::now();
        if (allHeard && std::chrono::steady_clock::now() - *allHeard > 600ms) break;
        std::this_thread::sleep_for(20ms);
    }
    // Cancelled on the queue the sockets work on, and without holding the lock: a running callback
    // may need the lock to finish, and this sync waits for it.
    queue->sync([&] {
        for (auto& socket : sockets)
            socket->cancel();
        sockets.clear();
    });
    std::lock_guard guard(lock);
    for (std::size_t i = 0; i < links.size(); ++i) {
        if (heard[i].empty()) return 10 + static_cast<int>(i);
        // The set must hold exactly the link's own nonce. Exit code 21, for example, means that
        // the second link heard something else, while 11 means that it heard nothing.
        if (heard[i] != std::set<Bytes>{expectedNonces[i]})
            return 20 + static_cast<int>(i);  // strayed across
    }
    return sendFailures.load() == 0 ? 0 : 30;
}

// The Host's side: queries at a steady pace until the answer with its nonce arrives, and checks
// that it came from the Viewer's own address on the reply socket's ephemeral port.
int runHost(const WiredAddress& link, const std::string& destination, const Bytes& nonce,
            const std::string& viewerAddress) {
    auto queue = SerialQueue::create("morvane.test.host");
    // -1 while waiting, 0 for a correct answer, 41 for an answer from the wrong address or port.
    // It is atomic because the callback sets it on the queue while this thread polls it.
    std::atomic<int> outcome{-1};
    std::shared_ptr<CableDiscoverySocket> socket;
    queue->sync([&] {
        // Port 0 lets the system choose a free port, to which the Viewer then sends its answer.
        socket = CableDiscoverySocket::create(link, false, queue, 0);
        socket->setOnDatagram(
            [&](std::span<const std::uint8_t> datagram, const std::string& source, std::uint16_t port) {
                // Datagrams that do not fit this nonce, source and link are passed over, and the
                // loop goes on asking.
                if (!CableDiscoveryPacket::accepts(datagram, nonce, source, link)) return;
                // An answer sent from the discovery port itself fails this test, and so does one
                // from a privileged port below 1024.
                const bool fromReplySocket = port != CableDiscoveryPacket::port && port >= 1024;
                outcome = source == viewerAddress && fromReplySocket ? 0 : 41;
            });
    });
    const auto deadline = std::chrono::steady_clock::now() + 8s;
    int failures = 0;
    while (outcome.load() < 0 && std::chrono::steady_clock::now() < deadline) {
        queue->sync([&] {
            try {
                socket->send(CableDiscoveryPacket::query(nonce), destination, CableDiscoveryPacket::port);
            } catch (const VarnoError& error) {
                // Only the first failure is printed; at one query every 100 ms, a dead link would
                // otherwise fill the log with about 80 lines.
                if (++failures == 1) std::fprintf(stderr, "query failed: %s\n", error.what());
            }
        });
        std::this_thread::sleep_for(100ms);
    }
    // The callback refers to locals of this function, so the socket is cancelled before they go
    // away.
    queue->sync([&] { socket->cancel(); });
    // Exit code 40 means that no acceptable answer came within 8 seconds, as opposed to 41 for one
    // from the wrong place.
    return outcome.load() < 0 ? 40 : outcome.load();
}

class DiscoverySocketTest : public ::testing::TestWithParam<bool> {
  protected:
    bool ipv6() const { return GetParam(); }
    // The IPv6 group reaches only nodes on the same link, and the IPv4 broadcast is not forwarded
    // by routers, so a query cannot properly arrive on the other cable.
    std::string group() const { return ipv6() ? "ff02::114" : "255.255.255.255"; }
};

INSTANTIATE_TEST_SUITE_P(Families, DiscoverySocketTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "IPv6" : "IPv4"; });

// One Viewer process serves both links while two Hosts, each in its own namespace, ask at the same
// time with different nonces. Each Host checks the answer it gets, and the Viewer checks that
// neither link heard the other's nonce.
TEST_P(DiscoverySocketTest, QueriesAreAnsweredOnTheirOwnLinkFromTheReplySocket) {
    MORVANE_SKIP_WITHOUT_ROOT();
    CablePair first;
    CablePair second;
    // Must be complete before the Viewer is spawned, because its second socket needs the moved
    // interface and its address.
    SecondLink extra(first, second);
    const WiredAddress viewerFirst(first.a().interfaceName, addressOf(first.a(), ipv6()));
    const std::string viewerSecondAddress = ipv6() ? extra.ipv6 : extra.ipv4;
    const Bytes firstNonce = nonceFor(0x11);
    const Bytes secondNonce = nonceFor(0x22);

    // Both Viewer links listen on port 51986 at once.
    ChildProcess viewer = spawnInNamespace(first.a().namespaceName, [&] {
        return runViewer({WiredAddress(first.a().interfaceName, addressOf(first.a(), ipv6())),
                          WiredAddress(extra.interface, viewerSecondAddress)},
                         {firstNonce, secondNonce});
    });
    ChildProcess hostOne = spawnInNamespace(first.b().namespaceName, [&] {
        return runHost(WiredAddress(first.b().interfaceName, addressOf(first.b(), ipv6())), group(),
                       firstNonce, viewerFirst.address);
    });
    ChildProcess hostTwo = spawnInNamespace(second.b().namespaceName, [&] {
        return runHost(WiredAddress(second.b().interfaceName, addressOf(second.b(), ipv6())), group(),
                       secondNonce, viewerSecondAddress);
    });
    ChildResult one = hostOne.wait();
    ChildResult two = hostTwo.wait();
    ChildResult seen = viewer.wait();
    EXPECT_TRUE(one.succeeded()) << "host on the first link: " << one;
    EXPECT_TRUE(two.succeeded()) << "host on the second link: " << two;
    EXPECT_TRUE(seen.succeeded()) << "viewer: " << seen;
}

// The result leaves out the descriptor that opendir holds during the count, so two calls can be
// compared directly.
int openDescriptors() {
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (dirent* entry = readdir(dir))
        count += entry->d_name[0] != '.';
    closedir(dir);
    return count - 1;
}

// False on timeout, and also when the other end closes without writing: poll then reports the pipe
// as ready, but read returns 0.
bool waitForByte(int fd, std::chrono::milliseconds timeout) {
    pollfd poller{fd, POLLIN, 0};
    char byte;
    return poll(&poller, 1, static_cast<int>(timeout.count())) == 1 && read(fd, &byte, 1) == 1;
}

// Datagrams of every size up to 1400 bytes and of random content, some of them shaped like
// discovery datagrams, to the Viewer's address and to the query destination.
int sendNoise(const CableSide& host, const CableSide& viewer, bool ipv6) {
    const int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 60;
    const int on = 1;
    // Without this option Linux refuses to send to 255.255.255.255.
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    const unsigned index = if_nametoindex(host.interfaceName.c_str());
    // Ties the socket to the cable's interface, since neither the broadcast nor the multicast
    // address says which link to use.
    setsockopt(fd, SOL_SOCKET, SO_BINDTOIFINDEX, &index, sizeof index);
    // Fills the storage for the chosen family and returns the length of the real address type,
    // which sendto expects in place of the size of the whole storage.
    auto destination = [&](const std::string& address, sockaddr_storage& storage) -> socklen_t {
        storage = {};
        if (ipv6) {
            auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
            v6.sin6_family = AF_INET6;
            v6.sin6_port = htons(CableDiscoveryPacket::port);
            // Needed for the Viewer's link-local address and for ff02::114 alike, as both have
            // meaning only on a given link.
            v6.sin6_scope_id = index;
            inet_pton(AF_INET6, address.c_str(), &v6.sin6_addr);
            return sizeof v6;
        }
        auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
        v4.sin_family = AF_INET;
        v4.sin_port = htons(CableDiscoveryPacket::port);
        inet_pton(AF_INET, address.c_str(), &v4.sin_addr);
        return sizeof v4;
    };
    // Even rounds go to the Viewer's own address, odd ones to the query destination.
    const std::string targets[2] = {addressOf(viewer, ipv6), ipv6 ? "ff02::114" : "255.255.255.255"};
    std::mt19937 random(2024);
    // Includes the empty datagram and the sizes on either side of 20, the length of a 4-byte tag
    // with a 16-byte nonce.
    const std::size_t fixedSizes[] = {0, 1, 4, 19, 20, 21, 63, 64, 65, 100, 1400};
    for (int round = 0; round < 400; ++round) {
        // The first 11 rounds take the fixed sizes in order, the rest a random size from 0 to
        // 1400. The 11 must match the length of fixedSizes when that list changes.
        std::size_t size = round < 11 ? fixedSizes[round] : random() % 1401;
        Bytes datagram(size);
        for (auto& byte : datagram)
            byte = static_cast<std::uint8_t>(random());
        // Shorter datagrams have no room for the tag, and the copy would run past their end. Round
        // 4 is an example of a full match: 20 bytes that start with QK5Q, sent to the Viewer's own
        // address.
        if (size >= 4 && round % 4 == 0) std::copy_n("QK5Q", 4, datagram.begin());
        if (size >= 4 && round % 4 == 1) std::copy_n("QK5A", 4, datagram.begin());
        sockaddr_storage to;
        socklen_t length = destination(targets[round % 2], to);
        sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), length);
        // Short pauses let the Viewer drain its socket buffer; in one unbroken run more of the
        // noise could be dropped before it is read.
        if (round % 50 == 0) std::this_thread::sleep_for(5ms);
    }
    close(fd);
    return 0;
}

// Two pipes set the order: the Viewer signals ready once its socket is open, and the Host signals
// done after the noise and one real query. Only then does the Viewer close its socket and compare
// descriptor counts.
TEST_P(DiscoverySocketTest, AnyDatagramIsSurvivedWithoutALeak) {
    MORVANE_SKIP_WITHOUT_ROOT();
    CablePair pair;
    const WiredAddress viewerLink(pair.a().interfaceName, addressOf(pair.a(), ipv6()));
    int ready[2];
    int done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);

    ChildProcess viewer = spawnInNamespace(pair.a().namespaceName, [&] {
        auto queue = SerialQueue::create("morvane.test.viewer");
        // The queue's reactor opens its own descriptors with the first socket and keeps them.
        queue->sync([&] { CableDiscoverySocket::create(viewerLink, false, queue, 0)->cancel(); });
        // A sync returns only after the jobs queued before it, so these empty ones let the
        // cancelled socket finish closing. Repeating them also covers jobs that were queued by
        // those jobs.
        for (int i = 0; i < 3; ++i)
            queue->sync([] {});
        // Counted after the warm-up socket; otherwise the descriptors that the reactor keeps would
        // look like a leak.
        const int before = openDescriptors();
        std::atomic<int> datagrams{0};
        std::atomic<bool> errored{false};
        std::shared_ptr<CableDiscoverySocket> socket;
        queue->sync([&] {
            socket = CableDiscoverySocket::create(viewerLink, true, queue, CableDiscoveryPacket::port);
            std::weak_ptr<CableDiscoverySocket> weak = socket;
            socket->setOnDatagram([&, weak](std::span<const std::uint8_t> datagram, const std::string& source,
                                            std::uint16_t port) {
                // Counts every datagram handed over, before it is known whether it deserves an
                // answer, so that noise is included.
                ++datagrams;
                auto answer = CableDiscoveryPacket::response(datagram);
                auto self = weak.lock();
                if (!answer || !self) return;
                try {
                    self->send(*answer, source, port);
                } catch (const VarnoError&) {
                }
            });
            socket->setOnError([&](const std::string&) { errored = true; });
        });
        // Sent only when the callbacks are in place, so the noise meets a working socket.
        if (write(ready[1], "r", 1) != 1) return 50;
        if (!waitForByte(done[0], 20s)) return 51;
        bool closed = true;
        queue->sync([&] {
            // Has to be read before cancel, which ends the socket in any case. The question is
            // whether the noise had already closed it.
            closed = socket->isClosed();
            socket->cancel();
            socket.reset();
        });
        // The socket's closing may still be queued, so the queue is drained again before the final
        // count.
        for (int i = 0; i < 3; ++i)
            queue->sync([] {});
        if (closed || errored.load()) return 52;
        // Guards against an empty success: if almost nothing had arrived, surviving it would prove
        // nothing.
        if (datagrams.load() < 10) return 53;
        return openDescriptors() == before ? 0 : 54;
    });
    ChildProcess host = spawnInNamespace(pair.b().namespaceName, [&] {
        if (!waitForByte(ready[0], 10s)) return 70;
        // The only failure code from sendNoise is 60, when it could not open its socket; the done
        // byte is then not sent and the Viewer gives up after 20 seconds with 51.
        if (int noise = sendNoise(pair.b(), pair.a(), ipv6()); noise != 0) return noise;
        // A real query afterwards still gets its answer.
        int result = runHost(WiredAddress(pair.b().interfaceName, addressOf(pair.b(), ipv6())), group(),
                             nonceFor(0x33), viewerLink.address);
        // Written even if the query got no answer, so that the Viewer ends promptly and reports
        // its own result; the query's result is returned afterwards.
        if (write(done[1], "d", 1) != 1) return 71;
        return result;
    });
    close(ready[0]);
    close(ready[1]);
    close(done[0]);
    close(done[1]);
    ChildResult sent = host.wait();
    ChildResult survived = viewer.wait();
    EXPECT_TRUE(sent.succeeded()) << "host: " << sent;
    EXPECT_TRUE(survived.succeeded()) << "viewer: " << survived;
}

}  // namespace
}  // namespace morvane::link

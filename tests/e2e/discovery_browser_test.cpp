// The discovery browser across a real cable: it finds an answering Viewer over IPv6 and over IPv4,
// and reports the Viewer's own address with the link the answer came in on.

#include "link/cable_discovery_browser.h"
#include "link/cable_discovery_packet.h"
#include "link/cable_discovery_socket.h"
#include "link/varno_error.h"
#include "platform/dispatch/serial_queue.h"
#include "tests/support/net_namespace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace morvane::link {
namespace {

using morvane::testing::CablePair;
using morvane::testing::ChildProcess;
using morvane::testing::ChildResult;
using morvane::testing::spawnInNamespace;
using platform::dispatch::SerialQueue;
using namespace std::chrono_literals;

// Answers every query on both families of the link until it is killed.
int runResponder(const std::vector<WiredAddress>& links) {
    auto queue = SerialQueue::create("morvane.test.viewer");
    std::vector<std::shared_ptr<CableDiscoverySocket>> sockets;
    queue->sync([&] {
        for (const auto& link : links) {
            auto socket = CableDiscoverySocket::create(link, true, queue, CableDiscoveryPacket::port);
            // The socket stores this callback, so a shared pointer inside it would keep the socket
            // alive for ever. The weak one is locked for each datagram instead.
            std::weak_ptr<CableDiscoverySocket> weak = socket;
            socket->setOnDatagram([weak](std::span<const std::uint8_t> datagram, const std::string& source,
                                         std::uint16_t port) {
                auto answer = CableDiscoveryPacket::response(datagram);
                auto self = weak.lock();
                if (!answer || !self) return;
                // A failed send loses just this answer; the responder goes on with the next query.
                try {
                    self->send(*answer, source, port);
                } catch (const VarnoError&) {
                }
            });
            // The callbacks hold only weak pointers, so this vector is what keeps the sockets
            // open.
            sockets.push_back(socket);
        }
    });
    // Only an upper bound: it outlasts the browser's 8 second deadline, and the test kills the
    // process before that.
    std::this_thread::sleep_for(30s);
    return 0;
}

TEST(DiscoveryBrowserTest, FindsTheViewerOverBothFamilies) {
    MORVANE_SKIP_WITHOUT_ROOT();
    CablePair pair;
    const WiredAddress viewer6(pair.a().interfaceName, pair.a().ipv6Address);
    const WiredAddress viewer4(pair.a().interfaceName, pair.a().ipv4Address);
    const WiredAddress host6(pair.b().interfaceName, pair.b().ipv6Address);
    const WiredAddress host4(pair.b().interfaceName, pair.b().ipv4Address);

    ChildProcess responder = spawnInNamespace(pair.a().namespaceName, [&] {
        return runResponder({viewer6, viewer4});
    });
    ChildResult browsing = morvane::testing::runInNamespace(pair.b().namespaceName, [&] {
        auto queue = SerialQueue::create("morvane.test.browser");
        std::mutex lock;
        std::vector<DiscoveredViewer> found;
        std::vector<std::string> errors;
        std::shared_ptr<CableDiscoveryBrowser> browser;
        queue->sync([&] {
            browser = CableDiscoveryBrowser::create(queue);
            // Both callbacks are set before update starts the search, so no early report is lost.
            // They share found and errors with the polling thread, hence the mutex.
            browser->onFound = [&](const DiscoveredViewer& viewer) {
                std::lock_guard guard(lock);
                found.push_back(viewer);
            };
            browser->onError = [&](const std::string& text) {
                std::lock_guard guard(lock);
                errors.push_back(text);
            };
            // A routable address is never probed.
            browser->update({host6, WiredAddress(pair.b().interfaceName, "2001:db8::2"), host4});
        });
        // Polls every 50 ms and ends early once both families are found. The sleep comes before
        // the lock is taken, so reports can be added between rounds.
        const auto deadline = std::chrono::steady_clock::now() + 8s;
        bool both = false;
        while (!both && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(50ms);
            std::lock_guard guard(lock);
            bool six = false, four = false;
            for (const auto& viewer : found) {
                // Both fields must match. The Viewer's IPv6 address reported with the Host's IPv4
                // link would not count, and the check after the loop would reject it.
                six = six || viewer == DiscoveredViewer{viewer6.address, host6};
                four = four || viewer == DiscoveredViewer{viewer4.address, host4};
            }
            both = six && four;
        }
        // Stops the browser on its own queue, and before the lock is taken: a callback waiting for
        // that lock on the queue would keep this sync from returning.
        queue->sync([&] { browser->stop(); });
        std::lock_guard guard(lock);
        for (const auto& text : errors)
            std::fprintf(stderr, "browser error: %s\n", text.c_str());
        for (const auto& viewer : found) {
            // Nothing but the Viewer's own addresses is ever reported.
            if (!(viewer == DiscoveredViewer{viewer6.address, host6}) &&
                !(viewer == DiscoveredViewer{viewer4.address, host4})) {
                return 2;
            }
        }
        // Exit codes: 0 when both were found without errors, 1 when one is missing at the
        // deadline, 2 for an unexpected report and 3 when both were found but an error was
        // reported too.
        return both ? (errors.empty() ? 0 : 3) : 1;
    });
    // The responder would otherwise sleep out its 30 seconds.
    responder.kill();
    EXPECT_TRUE(browsing.succeeded()) << browsing;
}

}  // namespace
}  // namespace morvane::link

// Hostile Hosts against the Viewer's engine across a cable pair: whatever a Host sends, its
// connection ends with one close reason and one status, nothing reaches the decoder before a packet
// has been opened and checked, and the engine listens again for the next Host. Another process of
// the Viewer's machine is never taken for the Host.

#include "link/big_endian.h"
#include "link/cable_connection.h"
#include "link/peer.h"
#include "platform/crypto/secure_random.h"
#include "platform/dispatch/serial_queue.h"
#include "tests/e2e/engine_sides.h"
#include "tools/frame_packets.h"
#include "tools/host_session.h"
#include "tools/viewer_harness.h"
#include "viewer/display_events.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

namespace morvane::engine_e2e {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// The engine puts the reason for an ended connection before this tail, as in "Cable connection
// changed.", so endings are counted with ends_with whatever the reason was.
constexpr const char* suffix = " Waiting for a laptop to reconnect.";
constexpr const char* readyText = "Ready. The laptop connects automatically over the cable.";

Bytes randomBytes(std::size_t size) {
    Bytes bytes(size);
    platform::crypto::randomBytes(bytes);
    return bytes;
}

// Puts a four-byte big-endian length before the packet. The length counts the packet alone: 20
// bytes go out as 00 00 00 14 and then the 20 bytes, 24 in all.
Bytes framed(const Bytes& packet) {
    Bytes out;
    link::appendBigEndian32(out, static_cast<std::uint32_t>(packet.size()));
    out.insert(out.end(), packet.begin(), packet.end());
    return out;
}

// Takes `first` by value, so the key that several cases share stays unchanged when bytes are
// appended to it.
Bytes joined(Bytes first, const Bytes& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// The numeric values appear in the host's log line: 0 closed by the Viewer, 1 refused, 2 held and
// left, 3 timed out. Only `refused` makes hostileHost try a case again.
enum class RawEnd { closedByViewer, refused, heldAndLeft, timedOut };

// Connects, writes the bytes and waits for the Viewer to end the connection; with `leave`, gives up
// after the hold and leaves itself.
RawEnd rawSession(const link::WiredAddress& link, const std::string& viewer, const Bytes& bytes, bool leave) {
    // The connection is started on this serial queue and the teardown runs there too, so
    // `settled`, `connection` and `readOn` need no lock.
    auto queue = platform::dispatch::SerialQueue::create("morvane.test.raw-host");
    std::promise<RawEnd> ended;
    auto future = ended.get_future();
    std::shared_ptr<link::CableConnection> connection;
    bool settled = false;
    // The first outcome wins. A state change, the end of the stream and the teardown may each
    // report one, and setting the promise twice would throw.
    auto settle = [&](RawEnd end) {
        if (settled) return;
        settled = true;
        ended.set_value(end);
    };
    // Declared before it is assigned so that the lambda can capture it by reference and call
    // itself for the next chunk.
    std::function<void()> readOn;
    readOn = [&] {
        connection->receive(65'536, [&](std::optional<link::CableData> data, bool endOfStream,
                                        std::optional<link::VarnoError>) {
            // Whatever the Viewer sends is dropped and reading goes on. The end of the stream, or
            // a receive without data such as one that failed, counts as closed by the Viewer.
            if (data && !endOfStream) {
                readOn();
                return;
            }
            settle(RawEnd::closedByViewer);
        });
    };
    // Creating, wiring and starting the connection in one block on the queue keeps handlers queued
    // there from running before `connection` is assigned.
    queue->sync([&] {
        connection = link::CableConnection::connecting(viewer, link::Peer::port, link);
        connection->setStateUpdateHandler([&](link::CableState state) {
            if (!state.isReady()) {
                settle(RawEnd::refused);
                return;
            }
            // The result of the send is ignored because the Viewer may close while a large case is
            // still being written; the receive decides the outcome.
            connection->send(link::CableData(bytes.begin(), bytes.end()),
                             [](std::optional<link::VarnoError>) {});
            readOn();
        });
        connection->start(queue);
    });
    const bool done = future.wait_for(leave ? 300ms : 20s) == std::future_status::ready;
    queue->sync([&] {
        connection->cancel();
        readOn = nullptr;
        // Without this the get() below would block forever. If an end arrived between the timed
        // wait and this block, it has already settled and stands.
        if (!done) settle(leave ? RawEnd::heldAndLeft : RawEnd::timedOut);
    });
    return future.get();
}

// Plays the cases one after another, each on its own connection. `finished` is notified only when
// all have passed; after a failure the Viewer's child runs into its own 120 s limit instead.
int hostileHost(const link::WiredAddress& link, const std::string& viewer, const Signal& finished) {
    const Bytes key = randomBytes(32);
    tools::FramePackets frames(256, 128, 1.0);
    const Bytes clearFrame = joined(Bytes{2}, frames.packet(1));  // a frame message, never sealed
    // With `leave` the Host goes away by itself after the hold; without it the Viewer has to close
    // the connection.
    struct Case {
        const char* name;
        Bytes bytes;
        bool leave;
    };
    // The framed cases carry a true length, so it is their content that has to be rejected. The
    // last case has no length of its own: the first four random bytes after the key stand where
    // one would be.
    const std::vector<Case> cases = {
        {"a few bytes, then gone", randomBytes(5), true},
        {"a key, then gone", key, true},
        {"a key and an oversized length", joined(key, Bytes{0xFF, 0xFF, 0xFF, 0xFF}), false},
        {"a key and a packet too short to be sealed", joined(key, framed(randomBytes(20))), false},
        {"a key and a garbage packet", joined(key, framed(randomBytes(200))), false},
        {"a key and a frame in the clear", joined(key, framed(clearFrame)), false},
        {"a key and a large garbage stream", joined(key, randomBytes(256 * 1024)), false},
    };
    for (const auto& c : cases) {
        // Starting from `refused` lets the loop run at least once. Fifty tries with 100 ms pauses
        // give the listener about 5 s to come back.
        RawEnd end = RawEnd::refused;
        // Between two sessions the engine may be rebuilding its listener: try again shortly.
        for (int attempt = 0; attempt < 50 && end == RawEnd::refused; ++attempt) {
            end = rawSession(link, viewer, c.bytes, c.leave);
            if (end == RawEnd::refused) std::this_thread::sleep_for(100ms);
        }
        std::fprintf(stderr, "host: %s: %d\n", c.name, static_cast<int>(end));
        // A leaving case passes with either heldAndLeft or closedByViewer, since the Viewer may be
        // quicker than the 300 ms hold. The others pass only with closedByViewer.
        CHILD_REQUIRE(end == (c.leave ? RawEnd::heldAndLeft : RawEnd::closedByViewer) ||
                          (c.leave && end == RawEnd::closedByViewer),
                      40);
    }
    finished.notify();
    return 0;
}

int viewerAgainstHostileHosts(const Signal& finished) {
    tools::ViewerHarness viewer;
    bool done = false;
    CHILD_REQUIRE(viewer.runUntil(
                      [&](const tools::ViewerRecord&) {
                          // A successful wait takes the single byte out of the pipe, so a later
                          // check would return false; `done` remembers it.
                          done = done || finished.wait(0ms);
                          return done;
                      },
                      120s),
                  10);
    // The last connection's end may still be on its way.
    viewer.runUntil([](const tools::ViewerRecord& r) { return r.stops.size() >= 5; }, 5s);
    // Only statuses after this point count below, so an earlier "Ready" cannot pass for the engine
    // listening again.
    const auto settledAt = viewer.record().statuses.size();
    CHILD_REQUIRE(viewer.runUntil(
                      [&](const tools::ViewerRecord& r) {
                          return std::find(r.statuses.begin() + static_cast<std::ptrdiff_t>(settledAt),
                                           r.statuses.end(), readyText) != r.statuses.end();
                      },
                      10s),
                  11);
    const auto record = viewer.record();
    const auto endings = std::count_if(record.statuses.begin(), record.statuses.end(),
                                       [](const std::string& s) { return s.ends_with(suffix); });
    const auto accepted =
        std::count(record.statuses.begin(), record.statuses.end(), "Connecting automatically…");
    std::fprintf(stderr, "viewer: %zu sessions accepted, %zu ended\n", static_cast<std::size_t>(accepted),
                 static_cast<std::size_t>(endings));
    // Five of the seven cases need the Viewer to close. The two that leave early may or may not be
    // counted as accepted, so the checks that follow compare the counts with each other, not with
    // seven.
    CHILD_REQUIRE(accepted >= 5, 12);
    CHILD_REQUIRE(endings == accepted, 13);
    CHILD_REQUIRE(record.stops.size() == static_cast<std::size_t>(accepted), 14);
    CHILD_REQUIRE(record.starts.empty(), 15);
    CHILD_REQUIRE(record.decodes == 0, 16);
    return 0;
}

TEST(EngineBadInput, EveryHostileHostEndsInOneReasonAndTheEngineListensAgain) {
    MORVANE_SKIP_WITHOUT_ROOT();
    testing::CablePair pair;
    const auto hostLink = linkOf(pair.b(), true);
    const std::string viewerAddress = pair.a().ipv6Address;
    // Made before both spawns so that the two children inherit the same pipe.
    Signal finished;
    auto viewer = testing::spawnInNamespace(pair.a().namespaceName,
                                            [&] { return viewerAgainstHostileHosts(finished); });
    auto host = testing::spawnInNamespace(pair.b().namespaceName,
                                          [&] { return hostileHost(hostLink, viewerAddress, finished); });
    // The 150 s exceed the Viewer's own waits of 120, 5 and 10 s, so a stuck Viewer can still
    // report which check failed.
    EXPECT_TRUE(host.wait(150s).succeeded()) << "host: " << host.wait();
    EXPECT_TRUE(viewer.wait(150s).succeeded()) << "viewer: " << viewer.wait();
}

constexpr const char* secondAddress = "fe80::99";

// A process of this machine bound to a second address on the cable's side: it finds no Viewer and
// its session is cut before pairing.
int localIntruder(const link::WiredAddress& intruder, const std::string& viewer, const Signal& listening) {
    // Waiting until the Viewer listens gives the failed search below its meaning: it cannot be put
    // down to a Viewer that had not started.
    CHILD_REQUIRE(listening.wait(30s), 50);
    CHILD_REQUIRE(!tools::findViewer({intruder}, 3s).has_value(), 51);
    tools::HostDriverOptions options;
    options.width = 256;
    options.height = 128;
    options.frames = 5;
    options.stallLimit = 3s;
    tools::FramePackets packets(options.width, options.height, options.changedShare);
    tools::HostReport report;
    // Between two idle rebuilds the listener may be closed for a moment: the kernel refuses then.
    for (int attempt = 0; attempt < 50; ++attempt) {
        // Discovery found nothing, so the Viewer's address is given directly. A close reason
        // without "Connect to" means that the connection was made, and ends the retries.
        report = tools::runHostSession({viewer, intruder}, packets, options);
        if (report.closeReason.find("Connect to") == std::string::npos) break;
        std::this_thread::sleep_for(100ms);
    }
    std::fprintf(stderr, "intruder:\n%s\n", report.summary().c_str());
    CHILD_REQUIRE(report.closeReason.find("Connect to") == std::string::npos, 52);
    CHILD_REQUIRE(!report.ready && report.frames.empty(), 53);
    return 0;
}

int viewerBesideALocalIntruder(const Signal& listening) {
    tools::ViewerHarness viewer({.renderDelay = 1ms});
    CHILD_REQUIRE(
        viewer.runUntil(
            [](const tools::ViewerRecord& r) {
                const bool both = std::any_of(r.configured.begin(), r.configured.end(),
                                              [](const auto& l) { return l.address == secondAddress; });
                return both && std::find(r.statuses.begin(), r.statuses.end(), readyText) != r.statuses.end();
            },
            30s),
        10);
    // Releases the intruder, which holds back until both the second address and the listener are
    // there.
    listening.notify();
    // The Host on the other side of the cable is served.
    CHILD_REQUIRE(viewer.runUntil([](const tools::ViewerRecord& r) { return !r.stops.empty(); }, 90s), 13);
    const auto record = viewer.record();
    // The intruder's session never started: the Host's is the only one.
    CHILD_REQUIRE(record.starts.size() == 1 && record.rendered[0].size() == 5, 14);
    const auto log = viewer::DisplayEvents::shared().report();
    std::fprintf(stderr, "%s\n", log.c_str());
    // The log shows that the session was turned away because of its address, not lost for some
    // other reason.
    CHILD_REQUIRE(log.find(std::string("Refused a session from ") + secondAddress) != std::string::npos, 15);
    return 0;
}

int hostOfFiveFrames(const link::WiredAddress& link) {
    tools::HostDriverOptions options;
    options.width = 256;
    options.height = 128;
    options.frames = 5;
    const auto report = hostSession(link, options);
    CHILD_REQUIRE(report.has_value(), 30);
    CHILD_REQUIRE(report->closeReason == "Host finished." && report->frames.size() == 5, 31);
    return 0;
}

TEST(EngineBadInput, AnotherLocalProcessOnASecondCableAddressIsRefusedAndTheHostServed) {
    MORVANE_SKIP_WITHOUT_ROOT();
    testing::CablePair pair;
    const auto& viewerSide = pair.a();
    // "nodad" skips duplicate address detection, so the address can be bound at once.
    const auto added =
        testing::runCommand({"/usr/sbin/ip", "-n", viewerSide.namespaceName, "address", "add",
                             std::string(secondAddress) + "/64", "dev", viewerSide.interfaceName, "nodad"});
    ASSERT_EQ(added.exitCode, 0) << added.output;
    // Same interface name and index as the Viewer's own link; only the address differs.
    const link::WiredAddress intruder(viewerSide.interfaceName, secondAddress, viewerSide.interfaceIndex);
    Signal listening;
    auto viewer = testing::spawnInNamespace(viewerSide.namespaceName,
                                            [&] { return viewerBesideALocalIntruder(listening); });
    auto local = testing::spawnInNamespace(
        viewerSide.namespaceName, [&] { return localIntruder(intruder, viewerSide.ipv6Address, listening); });
    // The intruder has to be done before the Host is spawned, so the two never compete for the
    // engine.
    EXPECT_TRUE(local.wait(90s).succeeded()) << "intruder: " << local.wait();
    const auto hostLink = linkOf(pair.b(), true);
    auto host = testing::spawnInNamespace(pair.b().namespaceName, [&] { return hostOfFiveFrames(hostLink); });
    EXPECT_TRUE(host.wait(60s).succeeded()) << "host: " << host.wait();
    EXPECT_TRUE(viewer.wait(60s).succeeded()) << "viewer: " << viewer.wait();
}

}  // namespace
}  // namespace morvane::engine_e2e

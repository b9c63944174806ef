// The engine's endpoints with fakes and a hand-moved clock: which links are served, discovery
// replies and their spacing, the maintenance tick, retirement and rebuild, and acceptance checks.

#include "tests/viewer/engine_fakes.h"
#include "viewer/display_events.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

namespace morvane::viewer::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// True while a thread of this process carries the name.
bool threadNamed(const std::string& name) {
    // Linux lists one directory here for each thread of the process. The kernel cuts thread names
    // to 15 characters, so a longer name would never match; "morvane.viewer" has 14.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        // A thread can end between the listing and the read; getline then fails and the entry is
        // passed over.
        if (std::getline(comm, line) && line == name) return true;
    }
    return false;
}
using ::testing::StartsWith;

constexpr const char* readyText = "Ready. The laptop connects automatically over the cable.";
constexpr const char* waitingText =
    "Waiting for the cable. Listening starts automatically when its address appears.";
constexpr const char* disconnectedText = "Disconnected. Click Connect to listen again.";
// Only the beginning of the status: when a session ends this way, the engine adds that it is
// waiting for a laptop, so tests match this text as a prefix.
constexpr const char* cableChangedText = "Cable connection changed.";

TEST(ViewerEngineEndpoints, ServesTheFirst16LinkLocalAddressesInOrder) {
    EngineHarness h;
    std::vector<WiredAddress> links;
    links.push_back(WiredAddress("en50", "192.168.1.4", 150));  // skipped before the count
    for (int n = 1; n <= 20; ++n) {
        // Odd numbers give IPv6 links and even ones IPv4, so both families share the one limit of
        // 16.
        links.push_back(n % 2 ? EngineHarness::link6(n) : EngineHarness::link4(n));
        // A global address in the middle of the list must not use up one of the 16 places either.
        if (n == 3) links.push_back(WiredAddress("en51", "2001:db8::1", 151));
    }
    h.configure(links);

    // Of the 20 link-local addresses, en17 to en20 get nothing.
    ASSERT_EQ(h.listeners.size(), 16u);
    ASSERT_EQ(h.sockets.size(), 16u);
    for (int n = 1; n <= 16; ++n) {
        const auto& listener = *h.listeners[n - 1];
        EXPECT_EQ(listener.link.interface, "en" + std::to_string(n));
        EXPECT_EQ(listener.port, 51985);
        EXPECT_TRUE(listener.started);
        EXPECT_EQ(h.sockets[n - 1]->link.id(), listener.link.id());
        EXPECT_EQ(h.sockets[n - 1]->port, 51986);
    }
    // The fake listener reports ready from inside start(), so there is one status for each
    // listener, while the change to listening is reported once for all of them.
    EXPECT_EQ(h.statuses, std::vector<std::string>(16, readyText));
    EXPECT_THAT(h.listeningReports, ElementsAre(true));
    auto timer = h.maintenanceTimer();
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->delay, 2s);
    EXPECT_EQ(timer->interval, 2s);
}

// Links whose names sort ahead of the cable's appear while it is served: they never push it out.
TEST(ViewerEngineEndpoints, LinksAlreadyServedKeepTheirPlacesAndANewLinkTakesAFreeOneOnly) {
    EngineHarness h;
    const WiredAddress cable("en50", "fe80::50", 150);
    h.configure({cable});
    auto peer = h.readySession(cable);
    std::vector<WiredAddress> offered;
    for (int n = 1; n <= 20; ++n)
        offered.push_back(EngineHarness::link6(n));
    offered.push_back(cable);
    h.configure(offered);
    EXPECT_FALSE(peer->closed);
    EXPECT_EQ(h.listenerOf(cable)->cancels, 0);
    ASSERT_EQ(h.listeners.size(), 16u);
    for (int n = 1; n <= 20; ++n)
        EXPECT_EQ(h.listenerOf(EngineHarness::link6(n)) != nullptr, n <= 15) << n;

    // Between sessions the cable keeps its place, and the next Host is served on it.
    h.engine->disconnect(h.starts[0], "Bye.");
    h.drain();
    h.configure(offered);
    EXPECT_EQ(h.listenerOf(cable)->cancels, 0);
    EXPECT_EQ(h.connect(cable, "fe80::98")->cancels, 0);
    EXPECT_EQ(h.peers.size(), 2u);

    // A served link that goes frees its place for the first one waiting.
    offered.erase(offered.begin() + 2);
    h.configure(offered);
    EXPECT_NE(h.listenerOf(EngineHarness::link6(16)), nullptr);
    EXPECT_EQ(h.listenerOf(EngineHarness::link6(17)), nullptr);
    EXPECT_FALSE(h.peers[1]->closed);
}

TEST(ViewerEngineEndpoints, WithoutLinkLocalAddressesItWaitsForTheCableAndStopsTheTick) {
    EngineHarness h;
    h.configure({EngineHarness::link6(1)});
    auto timer = h.maintenanceTimer();
    ASSERT_NE(timer, nullptr);
    h.configure({EngineHarness::link6(1), EngineHarness::link4(2)});
    EXPECT_EQ(h.maintenanceTimer(), timer);  // the schedule stays as it was
    // Scheduling again would restart the two seconds, so frequent configure calls could keep
    // pushing the tick back.
    EXPECT_EQ(timer->schedules, 1);

    h.statuses.clear();
    h.listeningReports.clear();
    // A private address is not a link-local one, so this configuration leaves nothing to serve.
    h.configure({WiredAddress("en9", "10.0.0.2", 9)});
    EXPECT_TRUE(timer->cancelled);
    EXPECT_THAT(h.statuses, ElementsAre(waitingText));
    EXPECT_THAT(h.listeningReports, ElementsAre(false));
    EXPECT_EQ(h.listeners[0]->cancels, 1);
    EXPECT_EQ(h.sockets[0]->cancels, 1);
}

TEST(ViewerEngineEndpoints, DiscoveryRepliesAreSpacedPerLink) {
    EngineHarness h;
    const auto a = EngineHarness::link6(1);
    const auto b = EngineHarness::link6(2);
    h.configure({a, b});

    // The query is "QK5Q" followed by sixteen bytes of 1. The answer must be "QK5A" followed by
    // the same sixteen bytes, which ties it to this query.
    h.datagram(a, query(1), "fe80::99", 40'000);
    ASSERT_EQ(h.socketOf(a)->sent.size(), 1u);
    Bytes answer = bytesOf("QK5A");
    answer.resize(20, 1);
    EXPECT_EQ(h.socketOf(a)->sent[0].bytes, answer);
    EXPECT_EQ(h.socketOf(a)->sent[0].address, "fe80::99");
    // The answer goes to the port the query came from, not to the discovery port 51986.
    EXPECT_EQ(h.socketOf(a)->sent[0].port, 40'000);

    // Only 50 ms after the first reply, so the next query on this link goes unanswered.
    h.now += 50'000'000;
    h.datagram(a, query(2), "fe80::99");
    EXPECT_EQ(h.socketOf(a)->sent.size(), 1u);
    h.datagram(b, query(2), "fe80::99");  // the other link keeps its own spacing
    EXPECT_EQ(h.socketOf(b)->sent.size(), 1u);

    h.now += 50'000'000;  // 100 ms after the first reply
    h.datagram(a, query(3), "fe80::99");
    // Exactly 100 ms is enough, and the unanswered query at 50 ms did not start the spacing again.
    EXPECT_EQ(h.socketOf(a)->sent.size(), 2u);
}

TEST(ViewerEngineEndpoints, DiscoveryIgnoresForeignSourcesAndBadQueries) {
    EngineHarness h;
    const auto six = EngineHarness::link6(1);
    const auto four = EngineHarness::link4(2);
    h.configure({six, four});
    struct Case {
        WiredAddress link;
        Bytes datagram;
        std::string source;
    };
    // 19 bytes instead of 20, with the right beginning, so only the length is wrong.
    Bytes shortQuery = query();
    shortQuery.pop_back();
    const std::vector<Case> ignored = {
        {six, query(), "fe80::1"},                           // the link's own address
        {six, query(), "169.254.10.9"},                      // the other family
        {four, query(), "fe80::99"},                         // the other family
        {four, query(), "169.254.10.2"},                     // own
        {four, query(), "10.1.2.3"},                         // not link-local
        {six, query(), "2001:db8::5"},                       // not link-local
        {six, bytesOf("QK5A0123456789abcdef"), "fe80::99"},  // an answer, not a query
        {six, shortQuery, "fe80::99"},
    };
    for (const auto& c : ignored)
        h.datagram(c.link, c.datagram, c.source);
    EXPECT_TRUE(h.socketOf(six)->sent.empty());
    EXPECT_TRUE(h.socketOf(four)->sent.empty());
    // The clock has not moved since the ignored datagrams, so they neither closed the socket nor
    // used up the reply spacing.
    h.datagram(four, query(), "169.254.10.9");
    EXPECT_EQ(h.socketOf(four)->sent.size(), 1u);
    EXPECT_EQ(h.statuses, std::vector<std::string>(2, readyText));  // nothing said about the rest
}

TEST(ViewerEngineEndpoints, AFailedReplyClosesTheSocketAndTheTickReplacesIt) {
    EngineHarness h;
    const auto a = EngineHarness::link6(1);
    h.configure({a});
    auto socket = h.socketOf(a);
    // The fake's send() now throws, and the text of that error is what must show up as the status.
    socket->failSends = true;
    h.datagram(a, query(), "fe80::99");
    EXPECT_TRUE(socket->closed);
    EXPECT_EQ(h.statuses.back(), "Cable discovery: No route to host (113).");

    h.now += 500'000'000;  // young, but its socket is closed
    h.fire(h.maintenanceTimer());
    EXPECT_EQ(h.listeners[0]->cancels, 1);
    // The replacement waits for the old listener's cancel completion, which the fake holds back
    // until this call.
    h.completeRetirements();
    EXPECT_EQ(h.listeners.size(), 2u);
    // socketOf() searches from the newest entry, so a different pointer means a new socket was
    // made for the same link.
    EXPECT_NE(h.socketOf(a), socket);
}

TEST(ViewerEngineEndpoints, IdleEndpointsAreRetiredAtTwoSecondsAndRebuiltAfterCancelling) {
    EngineHarness h;
    const auto a = EngineHarness::link6(1);
    h.configure({a});
    auto first = h.listenerOf(a);

    // At 1.9 s the endpoints are still too young, and the tick leaves them alone.
    h.now += 1'900'000'000;
    h.fire(h.maintenanceTimer());
    EXPECT_EQ(first->cancels, 0);

    // Now exactly 2.0 s old, which already counts as old enough to retire.
    h.now += 100'000'000;
    h.statuses.clear();
    h.listeningReports.clear();
    h.fire(h.maintenanceTimer());
    EXPECT_EQ(first->cancels, 1);
    EXPECT_TRUE(h.socketOf(a)->closed);
    EXPECT_THAT(h.listeningReports, ElementsAre(false));
    EXPECT_EQ(h.listeners.size(), 1u);  // not made again while the old one is still cancelling

    h.configure({a});  // a configure during retirement does not make it either
    EXPECT_EQ(h.listeners.size(), 1u);

    // Running the held completion is what makes the engine refresh its endpoints; no further tick
    // or configure is needed.
    h.completeRetirements();
    ASSERT_EQ(h.listeners.size(), 2u);
    EXPECT_TRUE(h.listenerOf(a)->started);
    EXPECT_EQ(h.statuses.back(), readyText);
    EXPECT_EQ(h.listeningReports.back(), true);

    // Late events of the retired endpoint do nothing.
    auto stale = std::make_shared<FakeConnection>("fe80::99");
    // The fake's cancel() leaves this handler in place, so it is the engine that must clear it
    // when it retires a listener.
    EXPECT_EQ(first->connection, nullptr);
}

TEST(ViewerEngineEndpoints, ARenamedLinkGetsItsEndpointOnlyOnceTheOldOneHasClosed) {
    EngineHarness h;
    const auto before = EngineHarness::link6(1);
    // Only the interface name differs. The link id changes with it, which is why listenerOf() can
    // tell the two apart below.
    const WiredAddress renamed("en9", before.address, before.interfaceIndex);
    const auto other = EngineHarness::link6(2);
    h.configure({before, other});
    // With a session running, the rename has something to close, and that must produce a single
    // status.
    h.readySession(before);
    h.statuses.clear();

    h.configure({renamed, other});
    // One change; the renamed link (same index and address) waits for the old listener to close.
    EXPECT_THAT(h.statuses, ElementsAre(StartsWith(cableChangedText)));
    EXPECT_EQ(h.listenerOf(before)->cancels, 1);
    EXPECT_EQ(h.listenerOf(renamed), nullptr);
    EXPECT_EQ(h.listeners.size(), 2u);

    h.completeRetirements();
    ASSERT_NE(h.listenerOf(renamed), nullptr);
    EXPECT_TRUE(h.listenerOf(renamed)->started);
    // Two listeners from the start and one for the renamed link; the one on the other link was
    // kept and not made again.
    EXPECT_EQ(h.listeners.size(), 3u);
    EXPECT_EQ(h.statuses.back(), readyText);
}

TEST(ViewerEngineEndpoints, ASessionKeepsItsEndpointsAndSilencesDiscovery) {
    EngineHarness h;
    const auto a = EngineHarness::link6(1);
    const auto b = EngineHarness::link6(2);
    h.configure({a, b});
    h.connect(a, "fe80::99");  // key phase running
    ASSERT_EQ(h.peers.size(), 1u);

    h.datagram(a, query(), "fe80::99");
    h.datagram(b, query(), "fe80::98");
    // While a peer exists, even one that is not ready yet, discovery is silent on every link, not
    // just on the one it uses.
    EXPECT_TRUE(h.socketOf(a)->sent.empty());
    EXPECT_TRUE(h.socketOf(b)->sent.empty());

    // Five times the age at which idle endpoints are retired, yet the session keeps both,
    // including the pair on the unused link b.
    h.now += 10'000'000'000;
    h.fire(h.maintenanceTimer());
    EXPECT_EQ(h.listeners[0]->cancels, 0);
    EXPECT_EQ(h.listeners[1]->cancels, 0);

    auto second = h.connect(b, "fe80::98");
    // One session at a time: the second connection is cancelled and no peer is made for it.
    EXPECT_EQ(second->cancels, 1);
    EXPECT_EQ(h.peers.size(), 1u);
}

TEST(ViewerEngineEndpoints, ConnectionsFailingAnAcceptanceCheckAreCancelledSilently) {
    const auto six = EngineHarness::link6(1);
    const auto four = EngineHarness::link4(2);
    struct Case {
        WiredAddress link;
        std::optional<std::string> remote;
    };
    const std::vector<Case> refused = {
        {six, std::nullopt}, {six, "fe80::1"},       {six, "169.254.10.9"}, {six, "2001:db8::1"},
        {four, "fe80::9"},   {four, "169.254.10.2"}, {four, "169.254.0.5"}, {four, "10.0.0.1"},
    };
    EngineHarness h;
    h.configure({six, four});
    h.statuses.clear();
    for (const auto& c : refused) {
        // The connection comes back with its count of cancels; a refused one must be cancelled
        // exactly once, since nobody else will close it.
        auto connection = h.connect(c.link, c.remote);
        EXPECT_EQ(connection->cancels, 1) << c.remote.value_or("none");
    }
    EXPECT_TRUE(h.peers.empty());
    EXPECT_TRUE(h.statuses.empty());

    // connect() also cancels when a listener has no handler. This acceptance shows that the
    // handler on this link is still set, so its refusals above came from the checks.
    auto accepted = h.connect(four, "169.254.10.9");
    EXPECT_EQ(accepted->cancels, 0);
    ASSERT_EQ(h.peers.size(), 1u);
    EXPECT_EQ(h.peers[0]->starts, 1);
    EXPECT_EQ(h.peers[0]->link.id(), four.id());
    EXPECT_THAT(h.statuses, ElementsAre("Connecting automatically…"));
}

// Another process of this machine, whichever user runs it, bound to a second address on the cable's
// side, or to the address of another link served here, is never taken for the Host.
TEST(ViewerEngineEndpoints, SessionsAndQueriesFromThisMachinesAddressesAreRefusedWithALogLine) {
    const auto six = EngineHarness::link6(1);
    const auto four = EngineHarness::link4(2);
    const auto other = EngineHarness::link6(3);
    struct Case {
        WiredAddress link;
        std::string source;
    };
    const std::vector<Case> own = {
        {six, "fe80::55"},       // a second address beside the link's own
        {four, "169.254.20.7"},  // the same on IPv4
        {six, "fe80::3"},        // another link served here, which the reading left out
        {six, "fe80::1"},        // the link's own address
    };
    EngineHarness h;
    h.ownAddresses = {"fe80::1", "169.254.10.2", "fe80::55", "169.254.20.7", "::1", "127.0.0.1"};
    h.configure({six, four, other});
    h.statuses.clear();
    for (const auto& c : own) {
        h.now += 200'000'000;  // past the reply spacing
        h.datagram(c.link, query(), c.source);
        EXPECT_TRUE(h.socketOf(c.link)->sent.empty()) << c.source;
        auto connection = h.connect(c.link, c.source);
        EXPECT_EQ(connection->cancels, 1) << c.source;
        const auto log = DisplayEvents::shared().report();
        for (const std::string what : {"session", "discovery query"})
            EXPECT_NE(log.find("Refused a " + what + " from " + c.source + ", an address of this machine."),
                      std::string::npos)
                << c.source;
    }
    EXPECT_TRUE(h.peers.empty());
    EXPECT_TRUE(h.statuses.empty());

    // An address that has just appeared is known to the next connection.
    h.datagram(six, query(), "fe80::77");
    EXPECT_EQ(h.socketOf(six)->sent.size(), 1u);
    h.ownAddresses.push_back("fe80::77");
    EXPECT_EQ(h.connect(six, "fe80::77")->cancels, 1);

    // The computer at the other end of the cable is served.
    EXPECT_EQ(h.connect(six, "fe80::99")->cancels, 0);
    ASSERT_EQ(h.peers.size(), 1u);
}

TEST(ViewerEngineEndpoints, AListenerThatCannotBeMadeIsRetriedByTheNextRefresh) {
    EngineHarness h;
    // makeListener now throws before it records anything, so h.listeners stays empty.
    h.failListeners = true;
    h.configure({EngineHarness::link6(1)});
    EXPECT_THAT(h.statuses, ElementsAre("Listen on en1 — fe80::1: Address not available (99)."));
    EXPECT_THAT(h.listeningReports, ElementsAre(false));
    // A link gets no discovery socket without a listener; otherwise laptops would be told of a
    // port where nobody listens.
    EXPECT_TRUE(h.sockets.empty());

    h.failListeners = false;
    // The tick must be running although no endpoint exists, because it is what brings the retry.
    h.fire(h.maintenanceTimer());
    EXPECT_EQ(h.listeners.size(), 1u);
    EXPECT_EQ(h.listeningReports.back(), true);
}

TEST(ViewerEngineEndpoints, AFailedListenerIsRemovedAndRebuilt) {
    EngineHarness h;
    const auto a = EngineHarness::link6(1);
    h.configure({a});
    auto listener = h.listenerOf(a);
    h.listeningReports.clear();
    // Handlers are called on the engine queue, where the engine expects them; calling them from
    // the test's thread would race with it.
    h.onQueue([&] {
        listener->state(
            link::CableState::failed(link::VarnoError("Accept on en1: Too many open files (24).")));
    });
    EXPECT_EQ(h.statuses.back(), "Accept on en1: Too many open files (24).");
    EXPECT_THAT(h.listeningReports, ElementsAre(false));
    // A failed listener is cancelled like a retired one, and its link stays without an endpoint
    // until that cancel completes.
    EXPECT_EQ(listener->cancels, 1);
    h.completeRetirements();
    EXPECT_EQ(h.listeners.size(), 2u);
}

TEST(ViewerEngineEndpoints, DiscoveryErrorsBecomeTheStatus) {
    EngineHarness h;
    const auto a = EngineHarness::link6(1);
    h.configure({a});
    auto socket = h.socketOf(a);
    h.onQueue([&] {
        // Marks the socket as closed before reporting, so the engine sees a dead socket when the
        // error arrives.
        socket->closed = true;
        socket->error("Cable discovery on en1: Network is down (100).");
    });
    EXPECT_EQ(h.statuses.back(), "Cable discovery on en1: Network is down (100).");
}

TEST(ViewerEngineEndpoints, StopEndsTheSessionThenDisconnectsThenRunsTheCompletionOnTheMainQueue) {
    EngineHarness h;
    const auto a = EngineHarness::link6(1);
    h.configure({a});
    auto peer = h.readySession(a);
    h.statuses.clear();
    bool completed = false;
    std::vector<std::string> statusesAtCompletion;
    h.engine->stop([&] {
        completed = true;
        // A copy taken inside the completion, to prove that both statuses came before it and not
        // merely before the checks below.
        statusesAtCompletion = h.statuses;
    });
    // The completion is posted to the main queue, which runs on this thread during this call, so
    // the captured locals need no lock.
    EXPECT_TRUE(h.mainQueue->runUntil([&] { return completed; }, 5s));
    EXPECT_THAT(statusesAtCompletion, ElementsAre("Display session ended.", disconnectedText));
    EXPECT_EQ(peer->closeReason, "Display session ended.");
    EXPECT_TRUE(h.maintenanceTimer()->cancelled);
    EXPECT_EQ(h.listeningReports.back(), false);
    EXPECT_EQ(h.stops.size(), 1u);

    // Disabled: new connections to an old listener and ticks do nothing.
    EXPECT_EQ(h.listenerOf(a)->connection, nullptr);
    // Configuring with enabled false keeps the disconnected text even though a usable link is
    // given.
    h.configure({a}, false);
    EXPECT_EQ(h.statuses.back(), disconnectedText);
}

TEST(ViewerEngineEndpoints, DroppingTheSessionsLinkEndsItAndOtherLinksKeepTheirSession) {
    EngineHarness h;
    const auto a = EngineHarness::link6(1);
    const auto b = EngineHarness::link6(2);
    h.configure({a, b});
    auto peer = h.readySession(a);
    h.configure({a});  // b leaves: the session on a goes on
    EXPECT_FALSE(peer->closed);
    EXPECT_EQ(h.listenerOf(b)->cancels, 1);

    // Here b takes the place of a in one call, so the session loses the link it runs on.
    h.configure({b});
    EXPECT_EQ(peer->closeReason, "Cable connection changed.");
    // Counted rather than compared with the whole list, which also holds the ready and connecting
    // texts; the change must be announced once.
    EXPECT_EQ(std::count(h.statuses.begin(), h.statuses.end(),
                         "Cable connection changed. Waiting for a laptop to reconnect."),
              1);
    EXPECT_EQ(h.stops.size(), 1u);
}

TEST(ViewerEngineEndpoints, ReleasingTheEngineFromInsideItsOwnCallbackIsSafe) {
    std::shared_ptr<ViewerEngine> engine;
    std::promise<void> stopped;
    EngineHarness h(false, [&](EngineHarness&, ViewerEngine::Callbacks& callbacks) {
        callbacks.onStop = [&engine, &stopped](const SessionID&) {
            engine.reset();
            stopped.set_value();
        };
    });
    const auto a = EngineHarness::link6(1);
    h.configure({a});
    auto peer = h.readySession(a);
    std::weak_ptr<ViewerEngine> weak = h.engine;
    engine = std::move(h.engine);
    engine->disconnect(h.starts.front(), "Gone.");
    ASSERT_EQ(stopped.get_future().wait_for(5s), std::future_status::ready);
    for (int i = 0; i < 200 && !weak.expired(); ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(peer->closeReason, "Gone.");
    // Released on itself, the engine's queue thread is detached and ends a moment later. Waiting
    // for it keeps the process from exiting under it, where the crypto library's exit cleanup
    // would run before the thread's own and leave its per-thread state behind.
    for (int i = 0; i < 200 && threadNamed("morvane.viewer"); ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(threadNamed("morvane.viewer"));
}

}  // namespace
}  // namespace morvane::viewer::testing

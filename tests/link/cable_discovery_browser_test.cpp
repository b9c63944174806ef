// The discovery browser's pace, renewal, answer checks and failure handling, with fake sockets and
// a clock that the test moves by hand. The timer is real, so the pace is observed in real time.

#include "link/cable_discovery_browser.h"

#include "link/cable_discovery_packet.h"
#include "link/varno_error.h"
#include "platform/dispatch/main_queue.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace morvane::link {
namespace {

using Bytes = std::vector<std::uint8_t>;
using platform::dispatch::LoopMainQueue;
using namespace std::chrono_literals;

// One recorded send. The datagram is copied because the span passed to send only borrows the
// caller's bytes.
struct Sent {
    Bytes datagram;
    std::string address;
    std::uint16_t port;
};

// An endpoint without a network: it records what the browser sends and lets a test inject answers
// and failures by calling the installed handlers directly.
class FakeEndpoint final : public DiscoveryEndpoint {
  public:
    explicit FakeEndpoint(WiredAddress link) : link(std::move(link)) {}

    const DatagramHandler& onDatagram() const override { return datagramHandler; }
    void setOnDatagram(DatagramHandler handler) override { datagramHandler = std::move(handler); }
    const ErrorHandler& onError() const override { return errorHandler; }
    void setOnError(ErrorHandler handler) override { errorHandler = std::move(handler); }
    bool isClosed() const override { return closed; }
    void send(std::span<const std::uint8_t> datagram, const std::string& address,
              std::uint16_t port) override {
        // Closed is checked before failSends, so a send on a closed endpoint is dropped silently
        // even when sends are set to fail.
        if (closed) return;
        if (failSends) throw VarnoError("Cable discovery: Network is down");
        sent.push_back({Bytes(datagram.begin(), datagram.end()), address, port});
    }
    void cancel() override {
        if (closed) return;
        closed = true;
        // Clearing both handlers means deliver() does nothing after a cancel. A test that wants to
        // imitate a late callback has to copy the handler beforehand.
        datagramHandler = nullptr;
        errorHandler = nullptr;
    }

    // An answer as it would arrive from a Viewer.
    void deliver(const Bytes& datagram, const std::string& source) {
        // Call a copy: the handler may cancel this endpoint, which clears datagramHandler and
        // would otherwise destroy the function while it is running.
        auto handler = datagramHandler;
        if (handler) handler(datagram, source, 51986);
    }
    void fail(const std::string& text) {
        auto handler = errorHandler;
        // Marked closed before the handler runs, so a cancel() made from the handler returns early
        // and leaves the stored handlers as they are.
        closed = true;
        if (handler) handler(text);
    }

    WiredAddress link;
    DatagramHandler datagramHandler;
    ErrorHandler errorHandler;
    bool closed = false;
    bool failSends = false;
    std::vector<Sent> sent;
};

// The result of response() is dereferenced unchecked, so the query must be a valid one of 20
// bytes.
Bytes answerTo(const Sent& query) {
    auto answer = CableDiscoveryPacket::response(query.datagram);
    return Bytes(answer->begin(), answer->end());
}

// The nonce is everything after the four magic bytes, so a 20-byte query yields 16 bytes.
Bytes nonceOf(const Sent& query) {
    return Bytes(query.datagram.begin() + 4, query.datagram.end());
}

// Builds a browser from a real queue, a clock read from a member and a factory of fake endpoints,
// and collects what the browser reports. The callbacks capture the fixture, so the destructor
// stops the browser before the members go away.
class CableDiscoveryBrowserTest : public ::testing::Test {
  protected:
    CableDiscoveryBrowserTest() {
        browser = CableDiscoveryBrowser::create(
            queue, [this] { return clock; },
            [this](const WiredAddress& link) -> std::shared_ptr<DiscoveryEndpoint> {
                // Counted before the failure check, so made holds attempts while sockets holds
                // only successes. A link that keeps failing raises the first and never appears in
                // the second.
                ++made[link.interface];
                if (failingLinks.count(link.interface) != 0)
                    throw VarnoError("Cable discovery on " + link.interface + ": No such device.");
                auto socket = std::make_shared<FakeEndpoint>(link);
                sockets[link.interface].push_back(socket);
                return socket;
            });
        browser->onFound = [this](const DiscoveredViewer& viewer) { found.push_back(viewer); };
        browser->onError = [this](const std::string& text) { errors.push_back(text); };
    }
    ~CableDiscoveryBrowserTest() override {
        // The browser must not be null here, so a test that releases it has to put another in its
        // place.
        onQueue([&] { browser->stop(); });
    }

    // Posts the work and runs the loop on the test thread until it is done, so its effects are
    // visible when this returns. A failed assertion leaves only this helper; the calling test goes
    // on.
    void onQueue(const std::function<void()>& work) {
        bool done = false;
        queue->async([&] {
            work();
            done = true;
        });
        ASSERT_TRUE(queue->runUntil([&] { return done; }, 2s));
    }
    void update(const std::vector<WiredAddress>& links) {
        onQueue([&] { browser->update(links); });
    }
    // The newest endpoint for the interface. at() throws when none was ever made, instead of
    // adding an empty entry.
    FakeEndpoint& current(const std::string& interface) { return *sockets.at(interface).back(); }
    bool waitForSends(const std::string& interface, std::size_t count,
                      std::chrono::milliseconds timeout = 2s) {
        // The endpoint is looked up again at each check, so after a renewal the count is that of
        // the new endpoint, which starts at zero.
        return queue->runUntil([&] { return current(interface).sent.size() >= count; }, timeout);
    }

    std::shared_ptr<LoopMainQueue> queue = LoopMainQueue::create();
    // Nanoseconds. Advancing it makes time limits expire at once, but a tick still has to come
    // from the real timer before the browser acts on it.
    std::uint64_t clock = 1'000'000'000'000;
    std::map<std::string, int> made;
    std::set<std::string> failingLinks;
    // Keeps every endpoint alive, replaced ones included, so tests can look at a socket after the
    // browser has dropped it.
    std::map<std::string, std::vector<std::shared_ptr<FakeEndpoint>>> sockets;
    std::vector<DiscoveredViewer> found;
    std::vector<std::string> errors;
    std::shared_ptr<CableDiscoveryBrowser> browser;

    const WiredAddress ipv6Link{"en5", "fe80::1", 5};
    const WiredAddress ipv4Link{"en6", "169.254.10.1", 6};
};

TEST_F(CableDiscoveryBrowserTest, QueriesEveryLinkAtOnceThenAtAQuarterSecondPace) {
    update({ipv6Link, ipv4Link});
    ASSERT_EQ(current("en5").sent.size(), 1u);
    ASSERT_EQ(current("en6").sent.size(), 1u);
    // A copy, because later sends grow the vector and would invalidate a reference into it.
    const Sent first = current("en5").sent[0];
    // IPv6 has no broadcast, so the query goes to a link-local multicast group, while the IPv4
    // link uses the limited broadcast address.
    EXPECT_EQ(first.address, "ff02::114");
    EXPECT_EQ(first.port, 51986);
    EXPECT_EQ(current("en6").sent[0].address, "255.255.255.255");
    EXPECT_EQ(current("en6").sent[0].port, 51986);
    EXPECT_EQ(Bytes(first.datagram.begin(), first.datagram.begin() + 4), (Bytes{'Q', 'K', '5', 'Q'}));
    EXPECT_EQ(first.datagram.size(), 20u);

    const auto start = std::chrono::steady_clock::now();
    // The first query went out inside update(), so four sends need three ticks, or 750 ms. The
    // check below asks for 700 ms to leave room for timer rounding.
    ASSERT_TRUE(waitForSends("en5", 4));
    // Three ticks of 0.25 s; the clock stands still, so the same sockets and the same nonce go on.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 700ms);
    EXPECT_EQ(current("en6").sent.size(), 4u);
    EXPECT_EQ(made["en5"], 1);
    for (const Sent& sent : current("en5").sent)
        EXPECT_EQ(sent.datagram, first.datagram);
    EXPECT_EQ(nonceOf(current("en6").sent[0]), nonceOf(first)) << "one nonce for every link";
}

TEST_F(CableDiscoveryBrowserTest, RenewsSocketsAndNonceTwoSecondsLaterAndSlowsDownAfterEightSeconds) {
    update({ipv6Link});
    auto firstSocket = sockets["en5"].back();
    const Bytes firstNonce = nonceOf(firstSocket->sent[0]);
    clock += 2'000'000'000;
    ASSERT_TRUE(queue->runUntil([&] { return made["en5"] == 2; }, 2s));
    EXPECT_TRUE(firstSocket->closed);
    // The tick that replaces the socket also queries on it, so the new endpoint already has one
    // send.
    ASSERT_EQ(current("en5").sent.size(), 1u);
    EXPECT_NE(nonceOf(current("en5").sent[0]), firstNonce);
    // Still fast: the next tick follows a quarter second later.
    ASSERT_TRUE(waitForSends("en5", 2, 600ms));
    EXPECT_EQ(made["en5"], 2);

    clock += 6'000'000'000;  // past the fast window, and another renewal
    // The clock is now 8 s past the start. The tick that was already due at the fast pace does
    // this renewal, and only the one after it is slow.
    ASSERT_TRUE(queue->runUntil([&] { return made["en5"] == 3; }, 2s));
    // At a quarter second per tick, 1.2 s would hold four more queries, so a count that stays at
    // one shows the slow pace.
    queue->runFor(1200ms);
    EXPECT_EQ(current("en5").sent.size(), 1u) << "a tick within 1.2 s of the slow pace";
}

TEST_F(CableDiscoveryBrowserTest, ProbesOnlyTheFirstSixteenLinkLocalLinks) {
    std::vector<WiredAddress> links;
    // The two routable links come first to show that they take none of the sixteen places: en0 to
    // en15 are probed, en16 to en19 are not.
    links.push_back(WiredAddress("en99", "2001:db8::1", 99));
    links.push_back(WiredAddress("en98", "192.168.1.5", 98));
    for (int i = 0; i < 20; ++i)
        links.push_back(WiredAddress("en" + std::to_string(i), "fe80::" + std::to_string(i + 1), i + 1));
    update(links);
    EXPECT_EQ(made.size(), 16u);
    // Use count() here, since made["en99"] would insert the entry whose absence is being checked.
    EXPECT_EQ(made.count("en99"), 0u);
    EXPECT_EQ(made.count("en15"), 1u);
    EXPECT_EQ(made.count("en16"), 0u);

    // No link-local link left: stopped, every socket closed, no more ticks.
    update({WiredAddress("en99", "2001:db8::1", 99)});
    for (const auto& [name, list] : sockets)
        EXPECT_TRUE(list.back()->closed) << name;
    // Longer than one fast tick, so a timer still running would have sent a second query.
    queue->runFor(400ms);
    EXPECT_EQ(current("en0").sent.size(), 1u);
}

TEST_F(CableDiscoveryBrowserTest, ReorderingKeepsThePaceAndAddingALinkReopensTheFastWindow) {
    update({ipv6Link, ipv4Link});
    const Bytes nonce = nonceOf(current("en5").sent[0]);
    // One second is less than the renewal time, so any new socket or query would come from the
    // update itself.
    clock += 1'000'000'000;
    update({ipv4Link, ipv6Link});
    EXPECT_EQ(current("en5").sent.size(), 1u) << "no extra query for the same links";
    EXPECT_EQ(made["en5"], 1);

    const WiredAddress third("en7", "fe80::7", 7);
    update({ipv4Link, ipv6Link, third});
    ASSERT_EQ(current("en7").sent.size(), 1u) << "a new link is queried at once";
    // The new link joins the current round with the same nonce, and the links already running are
    // not queried again for it.
    EXPECT_EQ(nonceOf(current("en7").sent[0]), nonce);
    EXPECT_EQ(current("en5").sent.size(), 1u);
}

TEST_F(CableDiscoveryBrowserTest, SameLinksInAnotherOrderDoNotReopenTheFastWindow) {
    update({ipv6Link, ipv4Link});
    clock += 7'000'000'000;
    // Had this update reopened the window at 7 s, the window would be only 2 s old at the 9 s mark
    // and the pace would still be fast.
    update({ipv4Link, ipv6Link});
    clock += 2'000'000'000;  // 9 s after the start
    ASSERT_TRUE(queue->runUntil([&] { return made["en5"] == 2; }, 2s));
    queue->runFor(1200ms);
    EXPECT_EQ(current("en5").sent.size(), 1u) << "the slow pace should have begun";
}

TEST_F(CableDiscoveryBrowserTest, ChangedLinksReopenTheFastWindow) {
    update({ipv6Link, ipv4Link});
    clock += 7'000'000'000;
    update({ipv6Link});
    clock += 2'000'000'000;  // 9 s after the start, 2 s after the change
    ASSERT_TRUE(queue->runUntil([&] { return made["en5"] == 2; }, 2s));
    // The renewal tick sends the first query and two fast ticks add the others after about 0.5 s.
    // The slow pace sends no second query within 1.2 s.
    EXPECT_TRUE(waitForSends("en5", 3, 1200ms)) << "the fast pace should go on";
    EXPECT_TRUE(sockets["en6"].back()->closed);
}

TEST_F(CableDiscoveryBrowserTest, ReportsOnlyAnswersToTheCurrentQueryOnTheRightLink) {
    update({ipv6Link, ipv4Link});
    const Sent query6 = current("en5").sent[0];
    const Sent query4 = current("en6").sent[0];
    current("en5").deliver(answerTo(query6), "fe80::2");
    current("en6").deliver(answerTo(query4), "169.254.10.2");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], (DiscoveredViewer{"fe80::2", ipv6Link}));
    EXPECT_EQ(found[1], (DiscoveredViewer{"169.254.10.2", ipv4Link}));

    Bytes otherNonce = answerTo(query6);
    // Byte 10 lies in the nonce, which fills bytes 4 to 19, so the magic and the length stay right
    // and only the nonce differs.
    otherNonce[10] ^= 1;
    current("en5").deliver(otherNonce, "fe80::2");
    // The query sent back unchanged has the right nonce but the magic of a query.
    current("en5").deliver(query6.datagram, "fe80::2");
    current("en5").deliver(answerTo(query6), "fe80::1");       // the browser's own address
    current("en5").deliver(answerTo(query6), "169.254.10.2");  // other family
    current("en5").deliver(answerTo(query6), "2001:db8::2");
    EXPECT_EQ(found.size(), 2u);

    // After a renewal the previous nonce no longer counts, on the new socket or the old one.
    auto oldSocket = sockets["en5"].back();
    // Taken before the renewal clears it, to stand for a datagram that was already being handed
    // over when the socket was replaced.
    auto oldHandler = oldSocket->datagramHandler;
    clock += 2'000'000'000;
    ASSERT_TRUE(queue->runUntil([&] { return made["en5"] == 2; }, 2s));
    current("en5").deliver(answerTo(query6), "fe80::2");
    oldHandler(answerTo(query6), "fe80::2", 51986);
    // Even the current nonce is refused here, so the handler must also check that its own socket
    // is still the one in use.
    oldHandler(answerTo(current("en5").sent[0]), "fe80::2", 51986);
    EXPECT_EQ(found.size(), 2u);
    // The same answer on the current socket is accepted, which shows that the refusals above were
    // not caused by the answer.
    current("en5").deliver(answerTo(current("en5").sent[0]), "fe80::2");
    EXPECT_EQ(found.size(), 3u);
}

TEST_F(CableDiscoveryBrowserTest, ASocketThatCannotBeMadeIsReportedAndRetriedAtEveryTick) {
    failingLinks.insert("en6");
    // The failing link comes first, so the query on en5 shows that one failure does not keep the
    // later links from starting.
    update({ipv4Link, ipv6Link});
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Cable discovery on en6: No such device.");
    EXPECT_EQ(current("en5").sent.size(), 1u);
    ASSERT_TRUE(queue->runUntil([&] { return made["en6"] >= 2; }, 1s));
    failingLinks.clear();
    // An entry for en6 appears only once the factory succeeds; that same tick then sends the first
    // query.
    ASSERT_TRUE(queue->runUntil([&] { return sockets.count("en6") != 0; }, 1s));
    EXPECT_EQ(current("en6").sent.size(), 1u);
}

TEST_F(CableDiscoveryBrowserTest, SendAndReceiveFailuresReplaceTheSocketAtTheNextTick) {
    update({ipv6Link});
    auto first = sockets["en5"].back();
    // The query sent by update() has already succeeded, so the failure comes from the next tick.
    // The flag belongs to this endpoint alone, and its replacement sends normally.
    first->failSends = true;
    ASSERT_TRUE(queue->runUntil([&] { return !errors.empty(); }, 1s));
    EXPECT_EQ(errors[0], "Cable discovery: Network is down");
    EXPECT_TRUE(first->closed);
    ASSERT_TRUE(queue->runUntil([&] { return made["en5"] == 2; }, 1s));
    EXPECT_EQ(current("en5").sent.size(), 1u);

    auto second = sockets["en5"].back();
    auto handler = second->errorHandler;
    second->fail("Cable discovery receive: Network is down");
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[1], "Cable discovery receive: Network is down");
    // The error handler of a replaced socket is ignored.
    ASSERT_TRUE(queue->runUntil([&] { return made["en5"] == 3; }, 1s));
    // The third socket is in use by now, so an error from the second must not be reported or cost
    // the third its place.
    handler("late");
    EXPECT_EQ(errors.size(), 2u);
}

TEST_F(CableDiscoveryBrowserTest, NothingReachesTheOwnerAfterStopAndARestartIsFresh) {
    update({ipv6Link});
    auto socket = sockets["en5"].back();
    const Sent query = socket->sent[0];
    // Both handlers are copied before stop() clears them, so they can be called as late callbacks.
    auto datagramHandler = socket->datagramHandler;
    auto errorHandler = socket->errorHandler;
    onQueue([&] { browser->stop(); });
    EXPECT_TRUE(socket->closed);
    datagramHandler(answerTo(query), "fe80::2", 51986);
    errorHandler("late");
    queue->runFor(400ms);
    EXPECT_TRUE(found.empty());
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(socket->sent.size(), 1u);

    update({ipv6Link});
    EXPECT_EQ(made["en5"], 2);
    // The clock has not moved, so the new nonce comes from the restart and not from a renewal.
    EXPECT_NE(nonceOf(current("en5").sent[0]), nonceOf(query));
}

TEST_F(CableDiscoveryBrowserTest, OwnerCallbacksMayStopTheBrowser) {
    failingLinks.insert("en5");
    // This runs in the middle of update(), while the browser is still going through its links. The
    // stop has to end that pass, which is why en6 is never attempted.
    browser->onError = [this](const std::string& text) {
        errors.push_back(text);
        browser->stop();
    };
    update({ipv6Link, ipv4Link});
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_EQ(made.count("en6"), 0u);
    queue->runFor(400ms);
    EXPECT_EQ(errors.size(), 1u);

    failingLinks.clear();
    browser->onFound = [this](const DiscoveredViewer& viewer) {
        found.push_back(viewer);
        browser->stop();
    };
    // Also shows that a browser stopped from its own callback can be started again.
    update({ipv6Link, ipv4Link});
    onQueue([&] { current("en5").deliver(answerTo(current("en5").sent[0]), "fe80::2"); });
    EXPECT_EQ(found.size(), 1u);
    EXPECT_TRUE(current("en6").closed);
}

TEST_F(CableDiscoveryBrowserTest, ReleasingTheBrowserReleasesItsSockets) {
    update({ipv6Link, ipv4Link});
    std::weak_ptr<FakeEndpoint> socket = sockets["en5"].back();
    // Drops the fixture's references, so the browser is the last owner. The socket expires only if
    // no handler or pending timer keeps the browser or the socket alive.
    sockets.clear();
    browser.reset();
    EXPECT_TRUE(socket.expired());
    // The fixture's destructor calls stop() and needs a browser. This one is given no links, so
    // its factory is not used.
    browser = CableDiscoveryBrowser::create(
        queue, [] { return 0; }, [](const WiredAddress&) { return nullptr; });
}

}  // namespace
}  // namespace morvane::link

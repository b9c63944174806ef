// Session peers against each other and against a scripted Host: pairing, greetings, heartbeat,
// messages, closing from inside callbacks and the time limits.

#include "link/brightness_message.h"
#include "link/frame_acknowledgement.h"
#include "link/native/qk_socket.h"
#include "link/protocol_limits.h"
#include "tests/link/peer_fixture.h"

#include <gmock/gmock.h>

namespace morvane::link {
namespace {

using namespace std::chrono_literals;

// Both limits, the one on the handshake and the one on silence, close a Peer with this same text,
// so a test that expects it has to arrange which of the two can have run out.
constexpr const char* stoppedResponding =
    "Peer stopped responding. Check the cable, wake both Macs, then reconnect.";

// A Viewer and a Host peer joined by a socket pair, both started.
struct Session {
    PeerEvents& viewerEvents;
    PeerEvents& hostEvents;
    std::shared_ptr<Peer> viewer, host;
};

// Two real peers talk to each other here, so neither side's bytes can be tampered with or held
// back. Tests that need such control derive from `PeerTest` directly and take a single Peer.
class PeerSessionTest : public PeerTest {
  protected:
    // A side without a key pairs automatically. The keys are separate parameters so that a test
    // can make them differ, while `timing` is shared by both peers.
    Session startSession(std::optional<Bytes> viewerKey = std::nullopt,
                         std::optional<Bytes> hostKey = std::nullopt, PeerTiming timing = {}) {
        auto [a, b] = socketPair();
        // `makePeer` takes the event sinks by reference, so they have to exist first; the peers
        // stay null until the next two lines fill them in.
        Session session{newEvents(), newEvents(), nullptr, nullptr};
        session.viewer = makePeer(a, false, session.viewerEvents, std::move(viewerKey), timing);
        session.host = makePeer(b, true, session.hostEvents, std::move(hostKey), timing);
        start(session.viewer);
        start(session.host);
        return session;
    }
};

TEST_F(PeerSessionTest, AutomaticPairingGreetingsHeartbeatAndMessagesBothWays) {
    PeerTiming fastChecks;
    // With a check every 20 ms, the 150 ms wait further down spans about seven heartbeats. A slow
    // interval would let that part pass without a single ping.
    fastChecks.checkInterval = 20ms;
    Session s = startSession(std::nullopt, std::nullopt, fastChecks);
    ASSERT_TRUE(runUntil([&] { return s.viewerEvents.ready == 1 && s.hostEvents.ready == 1; }));
    EXPECT_TRUE(s.viewer->isEstablished());
    EXPECT_EQ(s.viewer->pathDescription(), "bound to en7 · 169.254.7.1");

    Bytes frame = {'Q', 'K', 'T', '2', 1, 2, 3};
    FrameAcknowledgement acknowledgement(1, 2'000'000, 3'000'000);
    run([&] {
        s.host->send(Message::frame, frame);
        s.host->send(Message::frame, {});
        s.host->send(Message::brightness, BrightnessMessage::data(0.25));
        s.viewer->send(Message::acknowledgement, acknowledgement.data());
        s.viewer->send(Message::brightness, BrightnessMessage::data(1));
    });
    // The counts cover the messages sent above, three one way and two the other. Greetings and
    // heartbeats must not show up in them, or the indexes used below would shift.
    ASSERT_TRUE(
        runUntil([&] { return s.viewerEvents.messages.size() == 3 && s.hostEvents.messages.size() == 2; }));
    EXPECT_EQ(s.viewerEvents.messages[0], std::make_pair(Message::frame, frame));
    // The peer does not judge payloads: an empty frame is delivered as such.
    EXPECT_EQ(s.viewerEvents.messages[1], std::make_pair(Message::frame, Bytes{}));
    // The level is compared exactly, so 0.25 has to survive its encoding without a rounding error.
    EXPECT_EQ(BrightnessMessage::level(s.viewerEvents.messages[2].second), 0.25);
    auto echoed = FrameAcknowledgement::fromData(s.hostEvents.messages[0].second);
    ASSERT_TRUE(echoed);
    // The third constructor argument comes back as the render time, which shows that the fields
    // keep their places across the wire.
    EXPECT_EQ(echoed->renderNanoseconds(), 3'000'000u);
    EXPECT_EQ(BrightnessMessage::level(s.hostEvents.messages[1].second), 1.0);

    // The Host pings on every check and the Viewer answers; neither side reports those.
    queue->runFor(150ms);
    EXPECT_TRUE(s.viewerEvents.closes.empty());
    EXPECT_TRUE(s.hostEvents.closes.empty());
    EXPECT_EQ(s.viewerEvents.messages.size(), 3u);
    EXPECT_EQ(s.hostEvents.messages.size(), 2u);

    // The owner closes the Viewer; the Host sees the stream end, or, when its next ping was on its
    // way at that moment, the failed write.
    run([&] { s.viewer->close("Display stopped."); });
    ASSERT_TRUE(runUntil([&] { return !s.hostEvents.closes.empty(); }));
    EXPECT_EQ(s.viewerEvents.closes, std::vector<std::string>{"Display stopped."});
    // One element exactly: whichever of the two endings the Host meets first, it reports a single
    // reason and not one for the read and another for the write.
    EXPECT_THAT(s.hostEvents.closes,
                ::testing::ElementsAre(::testing::AnyOf("Peer disconnected before the packet finished.",
                                                        ::testing::StartsWith("Send on en7: "))));
    // Checked last, so it also shows that messages, heartbeats and the close did not report ready
    // a second time.
    EXPECT_EQ(s.viewerEvents.ready, 1);
}

// The size limit applies to the plaintext, which is the code byte plus the payload. The largest
// payload is therefore one byte below `maximumMessage`.
TEST_F(PeerSessionTest, LargestMessageArrivesWholeAndOneByteMoreIsRefusedBySealing) {
    Session s = startSession();
    ASSERT_TRUE(runUntil([&] { return s.viewerEvents.ready == 1 && s.hostEvents.ready == 1; }));
    Bytes largest(ProtocolLimits::maximumMessage - 1);  // plus the code byte: the largest plaintext
    // One mark per 4096 bytes, holding the block number modulo 256: offset 8192 holds 2, and
    // offset 1,048,576 is block 256 and holds 0 again. A lost or shifted block changes the marks.
    // The last byte gets its own value because it need not lie on a multiple of 4096.
    for (std::size_t i = 0; i < largest.size(); i += 4096)
        largest[i] = static_cast<std::uint8_t>(i / 4096);
    largest.back() = 0xa5;
    run([&] { s.host->send(Message::frame, largest); });
    ASSERT_TRUE(runUntil([&] { return s.viewerEvents.messages.size() == 1; }, 20s));
    EXPECT_TRUE(s.viewerEvents.messages[0].second == largest);

    // The payload now equals `maximumMessage`, and the code byte takes the plaintext one past the
    // limit.
    largest.push_back(0);
    run([&] { s.host->send(Message::frame, largest); });
    // Read straight after `run`, without waiting: the refusal closes the sending Peer during the
    // send itself, with the text that sealing throws.
    EXPECT_EQ(s.hostEvents.closes, std::vector<std::string>{"Message exceeds protocol limits."});
    // The Viewer may not have noticed the end of the stream yet, so having no reason so far is
    // accepted too. The oversized message itself must not cause any other one.
    EXPECT_TRUE(s.viewerEvents.closes.empty() ||
                s.viewerEvents.closes[0] == "Peer disconnected before the packet finished.");
}

TEST_F(PeerSessionTest, PresharedKeyPairsAndRefusesMismatchedOrShortKeys) {
    Bytes key(32, 0x11);
    {
        Session s = startSession(key, key);
        ASSERT_TRUE(runUntil([&] { return s.viewerEvents.ready == 1 && s.hostEvents.ready == 1; }));
        // A message after the greetings shows that the channel goes on working under the preshared
        // key, beyond the first packets.
        run([&] { s.host->send(Message::cursorShape, Bytes{9}); });
        ASSERT_TRUE(runUntil([&] { return s.viewerEvents.messages.size() == 1; }));
    }
    {
        Bytes other = key;
        // A single bit differs, 0x10 against 0x11 in the first byte. The length stays valid, so
        // nothing but the derived keys can give the mismatch away.
        other[0] ^= 1;
        Session s = startSession(key, other);
        ASSERT_TRUE(runUntil([&] { return !s.viewerEvents.closes.empty(); }));
        // Exchanging the random bytes cannot reveal that the keys differ. It comes out when the
        // Viewer opens the first sealed packet, the Host's hello, and so before it could report
        // ready.
        EXPECT_EQ(s.viewerEvents.closes[0],
                  "Pairing or data verification failed: AES-GCM authentication failed.");
        EXPECT_EQ(s.viewerEvents.ready, 0);
    }
}

// The key is one byte short of 32. Its length is not checked at creation or at start, but when the
// channel is built, which needs the random bytes of the other side.
TEST_F(PeerTest, APresharedKeyOfAnotherLengthFailsOnceTheRandomBytesHaveCrossed) {
    const std::string refusal = "Pairing requires a 256-bit key and fresh randomness from both peers.";
    for (bool isHost : {false, true}) {
        SCOPED_TRACE(isHost ? "Host" : "Viewer");
        auto [a, b] = socketPair();
        raw.push_back(b);
        PeerEvents& events = newEvents();
        auto peer = makePeer(a, isHost, events, Bytes(31, 1));
        ScriptedHost other(*this, b);
        start(peer);
        if (isHost) {
            // The Host writes its random bytes and closes at once; the close may overtake them.
            other.write(Bytes(32, 7));
        } else {
            // The Viewer speaks first, so its 32 bytes arrive unprompted. It then waits for the
            // answer, and the bad key must not have closed it by then.
            EXPECT_EQ(other.read(32).size(), 32u);
            queue->runFor(std::chrono::milliseconds(10));
            EXPECT_TRUE(events.closes.empty());
            other.write(Bytes(32, 7));
        }
        ASSERT_TRUE(runUntil([&] { return !events.closes.empty(); }));
        EXPECT_EQ(events.closes, std::vector<std::string>{refusal});
    }
}

TEST_F(PeerTest, AFailedConnectionClosesWithItsError) {
    // A port on the loopback that nobody listens on.
    int probe = native::qk_socket_bound("lo", "127.0.0.1", 0, 1);
    ASSERT_GE(probe, 0);
    int unused = native::qk_socket_local_port(probe);
    native::qk_socket_close(probe);
    PeerEvents& events = newEvents();
    WiredAddress loopback("lo", "127.0.0.1");
    auto connection = CableConnection::connecting("127.0.0.1", static_cast<std::uint16_t>(unused), loopback);
    auto peer = Peer::create(connection, std::nullopt, true, loopback, queue);
    // Attached before `start`, so that a connect that fails at once is still recorded.
    events.attach(*peer);
    peers.push_back(peer);
    start(peer);
    ASSERT_TRUE(runUntil([&] { return !events.closes.empty(); }));
    // 111 is ECONNREFUSED on Linux. The text carries both the system's message and the number.
    EXPECT_EQ(events.closes[0], "Connect to 127.0.0.1: Connection refused (111).");
}

// Three states in which a send must be dropped: before `start`, between pairing and the greetings,
// and after `close`. Dropped means neither queued for later nor treated as an error.
TEST_F(PeerTest, SendsBeforeTheGreetingsOrAfterCloseWriteNothing) {
    auto [a, b] = socketPair();
    raw.push_back(b);
    PeerEvents& events = newEvents();
    auto viewer = makePeer(a, false, events);
    ScriptedHost host(*this, b);
    run([&] { viewer->send(Message::cursorSetup, Bytes{0, 0}); });  // not even started
    start(viewer);
    host.pair();
    queue->runFor(20ms);  // the channel now exists, the greetings do not
    // Had either message been sealed or queued, it would reach the Host ahead of the hello or take
    // a counter value from it, and the `receive` below would not find a hello first.
    run([&] {
        viewer->send(Message::cursorSetup, Bytes(34, 1));
        viewer->send(Message::brightness, Bytes{0, 1});
    });
    host.hello();
    auto first = host.receive();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->first, rawValue(Message::hello));
    // One code byte, 15 bytes of greeting, and 28 bytes of sealing: the 12-byte nonce in front and
    // the 16-byte tag behind.
    EXPECT_EQ(host.lastLength, 44u);  // 1 + 15 + 28
    ASSERT_TRUE(runUntil([&] { return events.ready == 1; }));

    run([&] { viewer->close("bye"); });
    // A send after the close must not add a second reason either; the list below holds "bye"
    // alone.
    run([&] { viewer->send(Message::brightness, Bytes{0, 1}); });
    EXPECT_TRUE(host.sawEndOfStream());
    EXPECT_EQ(events.closes, std::vector<std::string>{"bye"});
}

TEST_F(PeerTest, TheViewerAnswersEachPingWithAPong) {
    auto [a, b] = socketPair();
    raw.push_back(b);
    PeerEvents& events = newEvents();
    auto viewer = makePeer(a, false, events);
    ScriptedHost host(*this, b);
    start(viewer);
    host.establish();
    // Each answer is read before the next ping goes out, so a missing or doubled pong cannot hide
    // behind a later one.
    for (int i = 0; i < 3; ++i) {
        host.send(Message::ping, {});
        auto answer = host.receive();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->first, rawValue(Message::pong));
        EXPECT_TRUE(answer->second.empty());
        // The smallest packet: 12 bytes of nonce, the code byte and 16 bytes of tag, with no
        // payload.
        EXPECT_EQ(host.lastLength, 29u);
    }
    EXPECT_TRUE(events.messages.empty());
    EXPECT_TRUE(events.closes.empty());
}

// The calls nest: the message callback closes the Peer, which runs the close callback before
// `close` returns, and that one closes again and drops the last owning reference. Control then
// returns to the message callback, still inside the Peer.
TEST_F(PeerTest, ClosingFromInsideItsOwnCallbacksIsSafe) {
    auto [a, b] = socketPair();
    raw.push_back(b);
    PeerEvents& events = newEvents();
    auto viewer = makePeer(a, false, events);
    peers.clear();  // this test owns the only reference
    int messages = 0;
    std::vector<std::string> closes;
    // The peer keeps itself alive while it runs a callback, even once its owner has let go.
    Peer* self = viewer.get();
    // `self` is captured by value because `viewer` is null once the nested close callback has run.
    // The calls after that point go through the raw pointer and depend on the Peer holding itself.
    viewer->setOnMessage([&, self](Message, std::span<const std::uint8_t> payload) {
        ++messages;
        EXPECT_EQ(payload.size(), 3u);
        self->close("Frame refused.");
        // Shows that `onClose` ran inside the `close` call above and was not put off to a later
        // turn of the queue.
        EXPECT_EQ(viewer, nullptr);
        self->close("second reason");
        self->send(Message::acknowledgement, Bytes(24));
        EXPECT_TRUE(self->isClosed());
    });
    viewer->setOnClose([&](const std::string& reason) {
        closes.push_back(reason);
        // The Peer has to count as closed before it calls this, or this line would call the
        // callback again without end.
        viewer->close("from inside onClose");
        viewer.reset();  // the owner lets go of the peer inside its own callback
    });
    ScriptedHost host(*this, b);
    start(viewer);
    host.establish();
    host.send(Message::frame, {1, 2, 3});
    // Sent right behind the first frame, so it may already be waiting when the close happens. It
    // must not be delivered, hence one message at the end.
    host.send(Message::frame, {4, 5, 6});
    EXPECT_TRUE(host.sawEndOfStream());
    queue->runFor(20ms);
    EXPECT_EQ(messages, 1);
    EXPECT_EQ(closes, std::vector<std::string>{"Frame refused."});
    EXPECT_EQ(viewer, nullptr);
}

TEST_F(PeerTest, AnOwnerThatReleasesThePeerOnReadyEndsNothingAndLeaksNothing) {
    auto [a, b] = socketPair();
    raw.push_back(b);
    PeerEvents& events = newEvents();
    auto viewer = makePeer(a, false, events);
    peers.clear();
    // The Peer's own callback drops its last owner, so `viewer` turning null below also tells that
    // ready was reported.
    viewer->setOnReady([&] { viewer.reset(); });
    ScriptedHost host(*this, b);
    start(viewer);
    host.pair();
    host.hello();
    ASSERT_TRUE(runUntil([&] { return viewer == nullptr; }));
    // The released connection shut its socket down (the answering hello may not have left first).
    EXPECT_TRUE(host.sawEndOfStream());
}

// The handshake limit counts from creation; checks run on the timer; the clock is the test's.
TEST_F(PeerTest, HandshakeLimitClosesAfterMoreThanTenSeconds) {
    auto [a, b] = socketPair();
    raw.push_back(b);
    FakeClock clock;
    // The fake clock stands still until it is set, so the Peer created below starts counting from
    // this very value.
    const std::uint64_t created = clock.now->load();
    PeerEvents& events = newEvents();
    auto viewer = makePeer(a, false, events, std::nullopt, {clock.function(), 5ms});
    ScriptedHost host(*this, b);
    start(viewer);
    host.pair();  // keys cross, but the Host never greets

    // Exactly ten seconds is still allowed; the limit is passed one nanosecond later. The checks
    // run on real time, and 40 ms leaves room for about eight of them at 5 ms.
    clock.set(created + 10'000'000'000);
    queue->runFor(40ms);
    EXPECT_TRUE(events.closes.empty());
    clock.set(created + 10'000'000'001);
    ASSERT_TRUE(runUntil([&] { return !events.closes.empty(); }));
    EXPECT_EQ(events.closes, std::vector<std::string>{stoppedResponding});
}

// The silence limit is 15 seconds: a frame at 14 s keeps the Peer open up to and including 29 s.
// The 14 s of quiet before the frame stay below the limit too, so a check that runs before it
// arrives does no harm.
TEST_F(PeerTest, SilenceLimitCountsFromTheLastValidPacket) {
    auto [a, b] = socketPair();
    raw.push_back(b);
    FakeClock clock;
    const std::uint64_t created = clock.now->load();
    PeerEvents& events = newEvents();
    auto viewer = makePeer(a, false, events, std::nullopt, {clock.function(), 5ms});
    ScriptedHost host(*this, b);
    start(viewer);
    host.establish();  // the hello arrived at `created`

    // Long past the handshake limit, but the greetings are done: only silence counts now.
    clock.set(created + 14'000'000'000);
    host.send(Message::frame, {1});
    // The clock may move on only after the frame has been taken in, or its arrival would be
    // counted from the later time.
    ASSERT_TRUE(runUntil([&] { return events.messages.size() == 1; }));
    clock.set(created + 29'000'000'000);
    queue->runFor(40ms);
    EXPECT_TRUE(events.closes.empty());
    clock.set(created + 29'000'000'001);
    ASSERT_TRUE(runUntil([&] { return !events.closes.empty(); }));
    EXPECT_EQ(events.closes, std::vector<std::string>{stoppedResponding});
}

TEST_F(PeerTest, TheHostPingsOnlyOnceEstablishedAndRefusesPings) {
    auto [a, b] = socketPair();
    raw.push_back(a);
    PeerEvents& events = newEvents();
    // The real clock serves here, since no limit is meant to run out; the short interval brings
    // the first ping soon.
    auto host = makePeer(b, true, events, std::nullopt, {platform::dispatch::uptimeNanoseconds, 10ms});
    start(host);
    // Play the Viewer by hand.
    AutomaticKeyExchange exchange;
    ScriptedHost viewer(*this, a);  // the same helpers serve the other direction
    // The Viewer's key goes first and the Host's comes in reply, so reading before writing would
    // wait for nothing.
    viewer.write(Bytes(exchange.publicKey().begin(), exchange.publicKey().end()));
    Bytes hostKey = viewer.read(32);
    ASSERT_EQ(hostKey.size(), 32u);
    // Built with the Viewer's role, so its directions mirror those of the Host under test.
    viewer.channel = exchange.channel(hostKey, false);
    auto hello = viewer.receive();
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->first, rawValue(Message::hello));
    // The Host has sent its hello already, but it is not ready until it has received the Viewer's.
    EXPECT_EQ(events.ready, 0);  // no ping before the Viewer's hello
    viewer.hello();
    ASSERT_TRUE(runUntil([&] { return events.ready == 1; }));
    auto ping = viewer.receive();
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->first, rawValue(Message::ping));
    viewer.send(Message::pong, {});
    // Room for about three more checks. Their pings go unanswered, which does not close the Host
    // while the silence is short.
    queue->runFor(30ms);
    EXPECT_TRUE(events.closes.empty());
    // Properly sealed and in order, so it passes decryption. It is refused for its direction:
    // pings go from Host to Viewer.
    viewer.send(Message::ping, {});
    ASSERT_TRUE(runUntil([&] { return !events.closes.empty(); }));
    EXPECT_EQ(events.closes[0], "Pairing or data verification failed: Invalid heartbeat.");
}

TEST_F(PeerTest, TheHostRefusesABadViewerKeyAndNeverSendsItsOwn) {
    auto [a, b] = socketPair();
    raw.push_back(a);
    PeerEvents& events = newEvents();
    auto host = makePeer(b, true, events);
    start(host);
    ScriptedHost viewer(*this, a);
    // The length is right, so the refusal comes from the key exchange and not from a short read.
    viewer.write(Bytes(32, 0));
    ASSERT_TRUE(runUntil([&] { return !events.closes.empty(); }));
    EXPECT_EQ(events.closes[0], "Automatic pairing failed: Invalid automatic pairing key.");
    EXPECT_TRUE(viewer.sawEndOfStream());
}

}  // namespace
}  // namespace morvane::link

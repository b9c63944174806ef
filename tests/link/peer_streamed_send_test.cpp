// A large message is written while it is sealed, step by step. These tests show what that must not
// change: the bytes on the wire are those of a whole seal, messages keep their order, and a session
// closed while such a message is still going out writes nothing more and leaves nothing behind.

#include "link/packet_allocator.h"
#include "tests/link/peer_fixture.h"

namespace morvane::link {
namespace {

class PeerStreamedSendTest : public PeerTest {
  protected:
    // A Viewer's peer with a pre-shared key, established against a scripted Host that sees both
    // random halves of the challenge, so it can build the Viewer's own sending channel as well: the
    // twin seals exactly what the Viewer must write.
    void establish() {
        auto [a, b] = socketPair();
        raw.push_back(b);
        const Bytes key(32, 0x5c);
        viewer = makePeer(a, false, events, key);
        host = std::make_unique<ScriptedHost>(*this, b);
        start(viewer);
        const Bytes viewerRandom = host->read(32);
        ASSERT_EQ(viewerRandom.size(), 32u);
        const Bytes hostRandom(32, 0xa7);
        host->write(hostRandom);
        const Bytes challenge = joined({viewerRandom, hostRandom});
        host->channel = std::make_unique<SecureChannel>(key, challenge, true);
        twin = std::make_unique<SecureChannel>(key, challenge, false);
        host->hello();
        const Bytes answer = host->read(4 + 1 + Peer::greeting.size() + SecureChannel::overhead);
        EXPECT_EQ(answer, framed(Message::hello, bytesOf(Peer::greeting)));
        ASSERT_TRUE(runUntil([&] { return events.ready == 1; }));
    }

    // What a whole seal of the message at the twin's next counter puts on the wire.
    Bytes framed(Message kind, const Bytes& payload) {
        const auto packet = twin->seal(joined({{rawValue(kind)}, payload}));
        return joined(
            {lengthPrefix(static_cast<std::uint32_t>(packet.size())), Bytes(packet.begin(), packet.end())});
    }

    PeerEvents& events = newEvents();
    std::shared_ptr<Peer> viewer;
    std::unique_ptr<ScriptedHost> host;
    std::unique_ptr<SecureChannel> twin;
};

Bytes payloadOf(std::size_t size) {
    Bytes payload(size);
    for (std::size_t i = 0; i < size; ++i)
        payload[i] = static_cast<std::uint8_t>(i * 13 + size);
    return payload;
}

TEST_F(PeerStreamedSendTest, StreamedMessagesGiveTheBytesOfWholeSealsInOrder) {
    establish();
    // Just whole, just streamed, and several steps with a short last one; each followed by a small
    // message, which must come after it.
    for (const std::size_t size : {Peer::sealStep - 1, Peer::sealStep, 3 * Peer::sealStep + 12'345}) {
        SCOPED_TRACE(size);
        const Bytes payload = payloadOf(size);
        const Bytes small{1, 2, 3};
        run([&] {
            viewer->send(Message::frame, payload);
            viewer->send(Message::brightness, small);
        });
        const Bytes expected = joined({framed(Message::frame, payload), framed(Message::brightness, small)});
        EXPECT_TRUE(host->read(expected.size()) == expected);
    }
    EXPECT_TRUE(events.closes.empty());
}

// A message past what the connection may hold unsent is refused before any of it is sealed or
// written, as a whole one is.
TEST_F(PeerStreamedSendTest, AMessagePastTheUnsentLimitIsRefusedBeforeAnyByteGoesOut) {
    establish();
    const std::size_t before = largePacketsInUse();
    run([&] { viewer->send(Message::frame, payloadOf(Peer::viewerUnsentLimit)); });
    EXPECT_EQ(events.closes, std::vector<std::string>{CableConnection::stoppedReading});
    // The end of the stream comes next, with no byte before it.
    std::uint8_t byte = 0;
    EXPECT_EQ(::recv(raw.back(), &byte, 1, 0), 0);
    EXPECT_EQ(largePacketsInUse(), before);
    trimPacketStorage();
}

// Both ends real: the Host streams large frames with pings of its own between them, and the
// Viewer, which opens each frame while it reads it, gets every one whole and in order.
TEST_F(PeerTest, AViewerReadsEveryFrameAHostStreams) {
    using namespace std::chrono_literals;
    auto [a, b] = socketPair();
    PeerTiming fastChecks;
    fastChecks.checkInterval = 5ms;
    PeerEvents& viewerEvents = newEvents();
    PeerEvents& hostEvents = newEvents();
    auto viewer = makePeer(a, false, viewerEvents, std::nullopt, fastChecks);
    auto host = makePeer(b, true, hostEvents, std::nullopt, fastChecks);
    start(viewer);
    start(host);
    ASSERT_TRUE(runUntil([&] { return viewerEvents.ready == 1 && hostEvents.ready == 1; }));
    std::vector<Bytes> frames;
    for (std::size_t i = 0; i < 8; ++i)
        frames.push_back(payloadOf(Peer::firstSealStep / 2 + i * (Peer::sealStep / 2 + 4321)));
    for (const Bytes& frame : frames) {
        run([&] { host->send(Message::frame, frame); });
        queue->runFor(2ms);
    }
    ASSERT_TRUE(runUntil([&] { return viewerEvents.messages.size() == frames.size(); }, 20s));
    for (std::size_t i = 0; i < frames.size(); ++i)
        EXPECT_TRUE(viewerEvents.messages[i].second == frames[i]) << i;
    EXPECT_TRUE(viewerEvents.closes.empty() && hostEvents.closes.empty());
}

TEST_F(PeerStreamedSendTest, AClosedPeerWritesNothingMoreOfAStreamedMessage) {
    establish();
    const std::size_t before = largePacketsInUse();
    const Bytes payload = payloadOf(3 * Peer::sealStep + 1);
    const Bytes expected = framed(Message::frame, payload);
    // The Host reads nothing yet, so most of the message is still to be written when the session
    // ends; the message after the close never goes out.
    run([&] {
        viewer->send(Message::frame, payload);
        viewer->close("owner stop");
        viewer->send(Message::brightness, Bytes{1});
    });
    // Everything up to the end of the stream: a beginning of the message, and nothing else.
    Bytes received;
    std::vector<std::uint8_t> buffer(1 << 16);
    for (ssize_t count; (count = ::recv(raw.back(), buffer.data(), buffer.size(), 0)) > 0;)
        received.insert(received.end(), buffer.begin(), buffer.begin() + count);
    EXPECT_LT(received.size(), expected.size());
    EXPECT_TRUE(std::equal(received.begin(), received.end(), expected.begin()));
    EXPECT_EQ(events.closes, std::vector<std::string>{"owner stop"});
    ASSERT_TRUE(pollUntil([&] { return largePacketsInUse() == before; }));
    trimPacketStorage();
    // The fixture checks on tear-down that every descriptor of the session is closed.
}

}  // namespace
}  // namespace morvane::link

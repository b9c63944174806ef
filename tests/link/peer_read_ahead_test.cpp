// A Viewer's peer reads the next packet's bytes while it still handles the one before. These tests
// show what that must not change: packets are handled in order, a packet read ahead of a close is
// never dispatched, a failure gives its one reason whatever was read after it, and a session
// dropped while a large read is in flight leaves no descriptor and no buffer behind.

#include "link/packet_allocator.h"
#include "tests/link/peer_fixture.h"

#include <thread>

namespace morvane::link {
namespace {

using namespace std::chrono_literals;

const std::string verification = "Pairing or data verification failed: ";

class PeerReadAheadTest : public PeerTest {
  protected:
    // A Viewer's peer with the greetings exchanged, against a scripted Host.
    struct Established {
        PeerEvents& events;
        std::shared_ptr<Peer> viewer;
        std::unique_ptr<ScriptedHost> host;
    };
    Established establish(const std::function<void(Peer&, PeerEvents&)>& prepare = {}) {
        auto [a, b] = socketPair();
        raw.push_back(b);
        PeerEvents& events = newEvents();
        auto viewer = makePeer(a, false, events);
        if (prepare) prepare(*viewer, events);
        auto host = std::make_unique<ScriptedHost>(*this, b);
        start(viewer);
        host->establish();
        return {events, viewer, std::move(host)};
    }
};

TEST_F(PeerReadAheadTest, PacketsWrittenTogetherAreHandledInOrder) {
    auto [events, viewer, scripted] = establish();
    ScriptedHost& host = *scripted;
    Bytes stream;
    for (std::uint8_t i = 1; i <= 20; ++i)
        stream = joined({stream, host.framed(Message::frame, Bytes(1000 * i, i))});
    host.write(stream);
    ASSERT_TRUE(runUntil([&] { return events.messages.size() == 20; }));
    for (std::uint8_t i = 1; i <= 20; ++i)
        EXPECT_EQ(events.messages[i - 1].second, Bytes(1000 * i, i));
    EXPECT_TRUE(events.closes.empty());
}

// What follows the first packet is already in the socket, and is read ahead while the first is
// handled; nothing of it may be seen once the first has ended the session.
struct CloseAhead {
    const char* name;
    bool ownerClosesOnFirst;
    std::function<Bytes(ScriptedHost&)> stream;
    std::string reason;
    std::size_t dispatched;
};

const CloseAhead closesAhead[] = {
    {"owner closes on the first frame, a valid frame behind it", true,
     [](ScriptedHost& h) {
         return joined({h.framed(Message::frame, {1}), h.framed(Message::frame, {2})});
     },
     "owner stop", 1},
    {"altered first frame, a valid frame behind it", false,
     [](ScriptedHost& h) {
         Bytes first = h.framed(Message::frame, {1, 2, 3});
         first[4 + 12] ^= 0x01;
         return joined({first, h.framed(Message::frame, {4})});
     },
     verification + "AES-GCM authentication failed.", 0},
    {"altered first frame, an oversized length behind it", false,
     [](ScriptedHost& h) {
         Bytes first = h.framed(Message::frame, {1, 2, 3});
         first[4 + 12] ^= 0x01;
         return joined({first, lengthPrefix(66'387'997)});
     },
     verification + "AES-GCM authentication failed.", 0},
    {"second hello, then the stream ends", false,
     [](ScriptedHost& h) { return h.framed(Message::hello, bytesOf(Peer::greeting)); },
     verification + "Unexpected repeated handshake.", 0},
};

TEST_F(PeerReadAheadTest, APacketReadAheadOfACloseIsNeverDispatched) {
    for (const auto& script : closesAhead) {
        SCOPED_TRACE(script.name);
        auto [a, b] = socketPair();
        raw.push_back(b);
        PeerEvents& events = newEvents();
        auto viewer = makePeer(a, false, events);
        if (script.ownerClosesOnFirst) {
            viewer->setOnMessage(
                [&events, weak = std::weak_ptr(viewer)](Message kind, std::span<const std::uint8_t> payload) {
                    events.messages.emplace_back(kind, Bytes(payload.begin(), payload.end()));
                    if (auto peer = weak.lock()) peer->close("owner stop");
                });
        }
        ScriptedHost host(*this, b);
        start(viewer);
        host.establish();
        host.write(script.stream(host));
        if (!script.ownerClosesOnFirst) host.shutdownWrite();
        ASSERT_TRUE(runUntil([&] { return !events.closes.empty(); }));
        queue->runFor(20ms);
        EXPECT_EQ(events.closes, std::vector<std::string>{script.reason});
        EXPECT_EQ(events.messages.size(), script.dispatched);
    }
}

// A large packet is opened while it arrives; its faults still end the session as they would for a
// packet opened whole, and the next packet is opened in order after it.
struct LargeArrival {
    const char* name;
    std::function<Bytes(ScriptedHost&, const Bytes& payload)> stream;
    std::string reason;
    std::size_t dispatched;
};

const LargeArrival largeArrivals[] = {
    {"two large frames, then the stream ends",
     [](ScriptedHost& h, const Bytes& payload) {
         return joined({h.framed(Message::frame, payload), h.framed(Message::frame, payload)});
     },
     "Peer disconnected before the packet finished.", 2},
    {"altered near its end",
     [](ScriptedHost& h, const Bytes& payload) {
         Bytes packet = h.framed(Message::frame, payload);
         packet[packet.size() - 100] ^= 0x01;
         return packet;
     },
     verification + "AES-GCM authentication failed.", 0},
    {"replayed",
     [](ScriptedHost& h, const Bytes& payload) {
         Bytes packet = h.framed(Message::frame, payload);
         return joined({packet, packet});
     },
     verification + "Rejected replayed or out-of-order message.", 1},
    {"cut short",
     [](ScriptedHost& h, const Bytes& payload) {
         Bytes packet = h.framed(Message::frame, payload);
         packet.resize(packet.size() / 2);
         return packet;
     },
     "Peer disconnected before the packet finished.", 0},
};

TEST_F(PeerReadAheadTest, LargePacketsOpenedAsTheyArriveEndAsWholeOnesDo) {
    Bytes payload(3 * CableConnection::progressStep + 12'345);
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<std::uint8_t>(i * 7);
    for (const auto& script : largeArrivals) {
        SCOPED_TRACE(script.name);
        auto [events, viewer, scripted] = establish();
        ScriptedHost& host = *scripted;
        const Bytes stream = script.stream(host, payload);
        std::thread writer([&] {
            host.write(stream);
            host.shutdownWrite();
        });
        const bool closed = runUntil([&] { return !events.closes.empty(); });
        writer.join();
        ASSERT_TRUE(closed);
        EXPECT_EQ(events.closes, std::vector<std::string>{script.reason});
        ASSERT_EQ(events.messages.size(), script.dispatched);
        for (const auto& [kind, bytes] : events.messages)
            EXPECT_TRUE(kind == Message::frame && bytes == payload);
    }
    trimPacketStorage();
}

TEST_F(PeerReadAheadTest, TheOwnerKeepsAMessagesPayloadInItsReceivedPacket) {
    const std::size_t before = largePacketsInUse();
    std::vector<MessagePayload> kept;
    auto [events, viewer, scripted] = establish([&](Peer& peer, PeerEvents&) {
        peer.setOnMessage([&](Message, MessagePayload payload) { kept.push_back(std::move(payload)); });
    });
    ScriptedHost& host = *scripted;
    host.write(host.framed(Message::frame, Bytes(5'000'000, 9)));
    ASSERT_TRUE(runUntil([&] { return kept.size() == 1; }));
    // Still valid after the call, and still the one received buffer: nothing was copied out of it.
    EXPECT_EQ(largePacketsInUse(), before + 1);
    const auto bytes = kept[0].bytes();
    EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), Bytes(5'000'000, 9));
    kept.clear();
    EXPECT_EQ(largePacketsInUse(), before);
    trimPacketStorage();
}

TEST_F(PeerReadAheadTest, ASessionDroppedDuringALargeReadAheadLeavesNothingBehind) {
    const std::size_t before = largePacketsInUse();
    auto [events, viewer, scripted] = establish();
    ScriptedHost& host = *scripted;
    // A first frame, then the first megabyte of a 40 MB one: its buffer is allocated and its read
    // blocks on the socket while the owner ends the session over the first.
    host.write(host.framed(Message::frame, {1}));
    ASSERT_TRUE(runUntil([&] { return events.messages.size() == 1; }));
    Bytes big = host.framed(Message::frame, Bytes(40'000'000, 7));
    big.resize(1'000'000);
    host.write(big);
    ASSERT_TRUE(pollUntil([&] { return largePacketsInUse() > before; }));
    run([&] { viewer->close("owner stop"); });
    ASSERT_TRUE(pollUntil([&] { return largePacketsInUse() == before; }));
    EXPECT_EQ(events.closes, std::vector<std::string>{"owner stop"});
    EXPECT_EQ(events.messages.size(), 1u);
    peers.clear();
    viewer.reset();
    // The fixture checks on tear-down that every descriptor of the session is closed.
}

}  // namespace
}  // namespace morvane::link

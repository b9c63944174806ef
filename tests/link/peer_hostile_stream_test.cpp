// A Viewer's peer against Host streams that break the protocol: each one ends the session with
// exactly one close reason.

#include "tests/link/peer_fixture.h"

namespace morvane::link {
namespace {

// Runs a table of misbehaving Host scripts against a real Viewer peer over a socket pair. Each row
// pairs a script with the close reason it must produce, and the one test at the end gives each row
// a new peer and a new scripted Host. Rows either start at the key phase or first complete the
// greetings, which decides whether the peer should have reported ready. A script only writes
// bytes; the test then waits for the close and compares what the peer recorded.
const std::string verification = "Pairing or data verification failed: ";
const std::string disconnected = "Peer disconnected before the packet finished.";
const std::string oversized = "Rejected an oversized packet.";
const std::string versionMismatch = "Version mismatch. Update both Morvane apps to the same version.";

// One row of the table. The script runs on the test thread with a Host whose channel exists only
// after pair() without a reply, or after establish().
struct HostileStream {
    const char* name;
    bool establishFirst;  // greetings exchanged before the script runs
    std::function<void(ScriptedHost&)> script;
    std::string reason;
};

// The declared length is independent of the packet, and nothing is sealed here, so a script can
// send sizes and message codes that framed() would not produce.
Bytes framedRaw(std::uint32_t length, std::span<const std::uint8_t> packet) {
    return joined({lengthPrefix(length), Bytes(packet.begin(), packet.end())});
}

// The rows copy the reason strings above while this array is initialized, so those strings must
// stay defined before it.
const HostileStream hostileStreams[] = {
    // Key phase.
    {"own key sent back", false, [](ScriptedHost& h) { h.echoKey(); },
     "Automatic pairing failed: Invalid automatic pairing key."},
    {"all-zero key", false, [](ScriptedHost& h) { h.pair(Bytes(32, 0)); },
     "Automatic pairing failed: Invalid automatic pairing key."},
    {"stream cut in the key phase", false,
     [](ScriptedHost& h) {
         // Takes the Viewer's key off the socket, then answers with 10 of the 32 key bytes before
         // ending the stream.
         h.read(32);
         h.write(Bytes(10, 1));
         h.shutdownWrite();
     },
     disconnected},
    // Greeting.
    {"greeting of another version", false,
     [](ScriptedHost& h) {
         h.pair();
         h.send(Message::hello, bytesOf("Morvane/8-usage"));
     },
     verification + versionMismatch},
    {"greeting one byte short", false,
     [](ScriptedHost& h) {
         h.pair();
         h.send(Message::hello, bytesOf("Morvane/9-usag"));
     },
     verification + versionMismatch},
    {"ping before the greeting", false,
     [](ScriptedHost& h) {
         h.pair();
         h.send(Message::ping, {});
     },
     verification + versionMismatch},
    {"frame before the greeting", false,
     [](ScriptedHost& h) {
         h.pair();
         h.send(Message::frame, {1, 2, 3});
     },
     verification + versionMismatch},
    {"length 257 before the greeting", false,
     [](ScriptedHost& h) {
         h.pair();
         // Only the prefix is sent, so the rejection has to come from the length alone, without
         // waiting for a body.
         h.write(lengthPrefix(257));
     },
     oversized},
    {"length 256 before the greeting is read", false,
     [](ScriptedHost& h) {
         h.pair();
         Bytes padded = bytesOf(Peer::greeting);
         // Sealing adds 28 bytes and the message code one more, so a 227-byte payload gives a
         // packet of exactly 256. That passes the length check which 257 fails, and the
         // zero-padded greeting is then refused for its content.
         padded.resize(256 - 29, 0);
         h.send(Message::hello, padded);
     },
     verification + versionMismatch},
    {"length 28", false,
     [](ScriptedHost& h) {
         h.pair();
         // 28 bytes is the sealing overhead alone, with no room for a message code. Too short a
         // length gives the same reason as too long a one.
         h.write(framedRaw(28, Bytes(28, 0)));
     },
     oversized},
    {"length 0", false,
     [](ScriptedHost& h) {
         h.pair();
         h.write(lengthPrefix(0));
     },
     oversized},
    {"stream cut in a length", false,
     [](ScriptedHost& h) {
         h.pair();
         h.write({0, 0});
         h.shutdownWrite();
     },
     disconnected},
    {"stream cut in a packet", false,
     [](ScriptedHost& h) {
         h.pair();
         Bytes framed = h.framed(Message::hello, bytesOf(Peer::greeting));
         // The prefix still declares the full length, so the peer is left waiting for five bytes
         // that never come.
         framed.resize(framed.size() - 5);
         h.write(framed);
         h.shutdownWrite();
     },
     disconnected},
    // Established session.
    {"length over the largest sealed packet", true,
     [](ScriptedHost& h) { h.write(lengthPrefix(66'387'997)); }, oversized},
    {"replayed packet", true,
     [](ScriptedHost& h) {
         Bytes framed = h.framed(Message::ping, {});  // answered, never reported
         h.write(framed);
         // The same sealed bytes carry the same counter, which the first copy has already used up.
         h.write(framed);
     },
     verification + "Rejected replayed or out-of-order message."},
    {"skipped counter", true,
     [](ScriptedHost& h) {
         // Sealing advances the Host's counter even though the result is dropped, so the next
         // packet arrives one ahead of what the Viewer expects.
         h.sealed(Message::frame, {1});  // sealed and never sent
         h.send(Message::frame, {2});
     },
     verification + "Rejected replayed or out-of-order message."},
    {"altered ciphertext", true,
     [](ScriptedHost& h) {
         Bytes framed = h.framed(Message::frame, {1, 2, 3});
         // Index 16 lies past the 4-byte length and the packet's first 12 bytes, so the counter
         // check still passes and authentication is what fails.
         framed[4 + 12] ^= 0x01;
         h.write(framed);
     },
     verification + "AES-GCM authentication failed."},
    {"ping with a payload", true, [](ScriptedHost& h) { h.send(Message::ping, {0}); },
     verification + "Invalid heartbeat."},
    {"pong to the Viewer", true, [](ScriptedHost& h) { h.send(Message::pong, {}); },
     verification + "Invalid heartbeat response."},
    {"second hello", true, [](ScriptedHost& h) { h.hello(); },
     verification + "Unexpected repeated handshake."},
    {"message code 0", true,
     [](ScriptedHost& h) {
         // Seals directly through the channel to choose the code byte freely; the packet
         // authenticates, so only the code can be at fault.
         auto packet = h.channel->seal(Bytes{0, 1});
         h.write(framedRaw(static_cast<std::uint32_t>(packet.size()), packet));
     },
     verification + "Unknown message."},
    {"message code 10", true,
     [](ScriptedHost& h) {
         auto packet = h.channel->seal(Bytes{10});
         h.write(framedRaw(static_cast<std::uint32_t>(packet.size()), packet));
     },
     verification + "Unknown message."},
    {"stream cut after the greetings", true, [](ScriptedHost& h) { h.shutdownWrite(); }, disconnected},
};

class PeerHostileStreamTest : public PeerTest {};

TEST_F(PeerHostileStreamTest, EachBrokenStreamEndsWithItsOneReason) {
    for (const auto& stream : hostileStreams) {
        SCOPED_TRACE(stream.name);
        auto [a, b] = socketPair();
        raw.push_back(b);
        // The events live in a deque, so this reference stays valid as later rows add their own.
        PeerEvents& events = newEvents();
        auto viewer = makePeer(a, false, events);
        ScriptedHost host(*this, b);
        start(viewer);
        if (stream.establishFirst) host.establish();
        stream.script(host);
        ASSERT_TRUE(runUntil([&] { return !events.closes.empty(); }));
        // The peer must close its descriptor itself, since the fixture still holds a reference to
        // it here.
        EXPECT_TRUE(host.sawEndOfStream());
        // Keeps the loop running briefly after the close, so a second close reason or a late
        // message would be recorded before the checks below.
        queue->runFor(std::chrono::milliseconds(5));
        EXPECT_EQ(events.closes, std::vector<std::string>{stream.reason});
        EXPECT_EQ(events.ready, stream.establishFirst ? 1 : 0);
        EXPECT_TRUE(events.messages.empty());
    }
}

}  // namespace
}  // namespace morvane::link

// A Viewer across the cable pair against Host streams that break the protocol: each ends the
// session with its exact close reason, and neither side leaves a descriptor open.

#include "link/peer.h"
#include "tests/e2e/session_sides.h"
#include "tests/support/open_descriptors.h"

#include <cstdio>

namespace morvane::link::session_e2e {
namespace {

using namespace std::chrono_literals;

// Begins the reasons for packets whose content or sequence the Viewer refuses; the rows about a
// bad length or a cut stream expect their text without it.
const std::string verification = "Pairing or data verification failed: ";

// One row of the table: the script runs in the Host's child, while the reason is compared in the
// Viewer's child.
struct HostileStream {
    const char* name;
    // Runs after connecting; false when the Host could not do its part.
    std::function<bool(ScriptedHost&)> script;
    // Compared for equality with the whole close reason, so a change of wording in the peer has to
    // be made here too.
    std::string reason;
};

Bytes greeting() {
    return Bytes(Peer::greeting.begin(), Peer::greeting.end());
}

// Needs establish() first: it has already read the Viewer's hello and brightness report, so the
// next packet can only be the answer to this ping.
bool pongAnswers(ScriptedHost& host) {
    if (!host.send(Message::ping, {})) return false;
    auto answer = host.receive();
    return answer && answer->first == rawValue(Message::pong) && answer->second.empty();
}

const HostileStream hostileStreams[] = {
    {"wrong greeting",
     [](ScriptedHost& h) {
         // The packet is properly sealed after pairing, so the greeting text is the one thing
         // wrong with it.
         return h.pair() && h.send(Message::hello, Bytes{'M', 'o', 'r', 'v', 'a', 'n', 'e', '/', '8'});
     },
     verification + "Version mismatch. Update both Morvane apps to the same version."},
    {"length out of range before the greetings",
     [](ScriptedHost& h) {
         // Read as a big-endian length this is 257, and no body follows, so the Viewer has to
         // refuse on the prefix alone.
         return h.pair() && h.write(Bytes{0, 0, 1, 1});
     },
     "Rejected an oversized packet."},
    {"length out of range after the greetings",
     [](ScriptedHost& h) {
         return h.establish() && h.write(Bytes{0x03, 0xf5, 0x00, 0x1d});
     },  // 66,387,997
     "Rejected an oversized packet."},
    {"replayed packet",
     [](ScriptedHost& h) {
         if (!h.establish()) return false;
         // Sealed once and written twice, because a second framed() call would seal a new packet.
         // The receive() in between takes the answer to the first copy, which shows that only the
         // repeat is refused.
         Bytes ping = h.framed(Message::ping, {});
         return h.write(ping) && h.receive() && h.write(ping);
     },
     verification + "Rejected replayed or out-of-order message."},
    {"ping with a payload",
     [](ScriptedHost& h) { return h.establish() && pongAnswers(h) && h.send(Message::ping, {0}); },
     verification + "Invalid heartbeat."},
    {"second hello", [](ScriptedHost& h) { return h.establish() && h.send(Message::hello, greeting()); },
     verification + "Unexpected repeated handshake."},
    {"stream cut part-way through a packet",
     [](ScriptedHost& h) {
         if (!h.establish()) return false;
         // The prefix still promises the full packet, over 100,000 bytes, but only half is written
         // before the stream ends.
         Bytes frame = h.framed(Message::frame, Bytes(100'000, 9));
         frame.resize(frame.size() / 2);
         if (!h.write(frame)) return false;
         h.shutdownWrite();
         return true;
     },
     "Peer disconnected before the packet finished."},
};

int runScriptedHost(const WiredAddress& link, const std::string& viewerAddress, ListeningSignal& listening,
                    const HostileStream& stream) {
    const int descriptorsBefore = testing::openDescriptorCount();
    CHILD_REQUIRE(listening.wait(10s), 70);
    {
        ScriptedHost host;
        CHILD_REQUIRE(host.connect(link, viewerAddress), 71);
        CHILD_REQUIRE(stream.script(host), 72);
        // Keeps the socket open until the Viewer has closed; leaving the block earlier would end
        // the stream from this side and could change the reason under test.
        CHILD_REQUIRE(host.waitForEndOfStream(), 73);
    }
    CHILD_REQUIRE(testing::openDescriptorCount() == descriptorsBefore, 74);
    return 0;
}

TEST(SessionHostileStreamTest, EachBrokenHostStreamEndsWithItsExactReason) {
    MORVANE_SKIP_WITHOUT_ROOT();
    const int descriptorsBefore = testing::openDescriptorCount();
    {
        testing::CablePair pair;
        WiredAddress viewerLink = linkOf(pair.a(), true);
        WiredAddress hostLink = linkOf(pair.b(), true);
        for (const auto& stream : hostileStreams) {
            SCOPED_TRACE(stream.name);
            ListeningSignal listening;
            auto viewer = testing::spawnInNamespace(pair.a().namespaceName, [&] {
                return runViewer(viewerLink, listening, [&](const ViewerRecord& record) {
                    if (record.closeReason != stream.reason) {
                        std::fprintf(stderr, "viewer: expected \"%s\"\n", stream.reason.c_str());
                        return 1;
                    }
                    // No row's packets may reach the Viewer's message handler, pings included;
                    // code 2 tells this apart from a wrong reason.
                    return record.messages.empty() ? 0 : 2;
                });
            });
            auto host = testing::spawnInNamespace(pair.b().namespaceName, [&] {
                return runScriptedHost(hostLink, viewerLink.address, listening, stream);
            });
            // Must follow both spawns, since a child started later would inherit a signal whose
            // descriptors are already -1.
            listening.closeBoth();
            EXPECT_TRUE(host.wait(60s).succeeded()) << "host: " << host.wait();
            EXPECT_TRUE(viewer.wait(60s).succeeded()) << "viewer: " << viewer.wait();
        }
    }
    EXPECT_TRUE(testing::waitForDescriptorCount(descriptorsBefore));
}

}  // namespace
}  // namespace morvane::link::session_e2e

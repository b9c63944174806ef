// A whole session across the cable pair: a Viewer listening in one namespace, a Host peer
// connecting from the other, automatic pairing, both greetings, heartbeat, messages both ways up to
// the largest, brightness and acknowledgements, and no descriptor left open on either side.

#include "link/brightness_message.h"
#include "link/cable_connection.h"
#include "link/frame_acknowledgement.h"
#include "link/peer.h"
#include "link/protocol_limits.h"
#include "platform/dispatch/serial_queue.h"
#include "tests/e2e/session_sides.h"
#include "tests/support/open_descriptors.h"

#include <atomic>
#include <cstdio>
#include <future>

namespace morvane::link::session_e2e {
namespace {

using namespace std::chrono_literals;
using platform::dispatch::QualityOfService;
using platform::dispatch::SerialQueue;

// Different seeds keep the contents of the short and the largest frame from being taken for each
// other.
constexpr std::uint8_t smallSeed = 3, largestSeed = 7;
constexpr std::size_t largestPayload = ProtocolLimits::maximumMessage - 1;  // plus the code byte
const Bytes cursorImage = {0x3f, 0x80, 0, 0, 0x3f, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x89, 'P', 'N', 'G'};

// The Host's clock runs five times faster than real time and its checks come every 100 ms, so 15 s
// of silence by its clock pass in 3 s: the session lasts the 4.5 s the Host holds it after the last
// acknowledgement only because the Viewer answers every ping with a pong.
std::uint64_t fastUptime() {
    // The 4.5 s hold counts as 22.5 s on this clock, well past the 15 s of silence allowed.
    return platform::dispatch::uptimeNanoseconds() * 5;
}

// Plays the Host with a real peer and returns 0 or the code of the first failed check, 60 to 68.
// The callbacks fill the locals declared before the block, and these are judged only after the
// block has released the peer and its queue.
int runHost(const WiredAddress& link, const std::string& viewerAddress, ListeningSignal& listening) {
    const int descriptorsBefore = testing::openDescriptorCount();
    CHILD_REQUIRE(listening.wait(10s), 60);
    std::vector<FrameAcknowledgement> acknowledgements;
    std::optional<double> viewerBrightness;
    std::string closeReason;
    int ready = 0;
    const Bytes largest = patterned(largestPayload, largestSeed);
    {
        auto queue = SerialQueue::create("morvane.host", QualityOfService::userInteractive);
        std::shared_ptr<Peer> peer;
        std::promise<void> closed;
        std::shared_ptr<platform::dispatch::Timer> hold;
        // Creates the peer and sets all three callbacks in one block on the queue, with start()
        // last, so no event can arrive before its handler is in place.
        queue->sync([&] {
            auto connection = CableConnection::connecting(viewerAddress, Peer::port, link);
            peer = Peer::create(connection, std::nullopt, true, link, queue, PeerTiming{fastUptime, 100ms});
            peer->setOnReady([&] {
                ++ready;
                // judgeViewer expects these five messages in exactly this order. The three frames
                // have 5 bytes, none and the largest size, and each brings back one
                // acknowledgement.
                peer->send(Message::frame, patterned(5, smallSeed));
                peer->send(Message::frame, {});
                peer->send(Message::frame, largest);
                peer->send(Message::brightness, BrightnessMessage::data(0.25));
                peer->send(Message::cursorShape, cursorImage);
            });
            peer->setOnMessage([&](Message kind, std::span<const std::uint8_t> payload) {
                if (kind == Message::brightness) viewerBrightness = BrightnessMessage::level(payload);
                if (kind != Message::acknowledgement) return;
                if (auto acknowledgement = FrameAcknowledgement::fromData(payload)) {
                    acknowledgements.push_back(*acknowledgement);
                }
                // The third acknowledgement shows that the largest frame has arrived too. From
                // then on the Host sends no more messages of its own, so only the heartbeat keeps
                // the session alive until the timer closes it.
                if (acknowledgements.size() == 3) {
                    // Stored outside the callback so that the timer outlives the message that
                    // started it.
                    hold = platform::dispatch::Timer::create(queue, [&] { peer->close("Host finished."); });
                    hold->schedule(4500ms);
                }
            });
            peer->setOnClose([&](const std::string& reason) {
                closeReason = reason;
                closed.set_value();
            });
            peer->start();
        });
        // Shorter than the 60 s the parent waits, which leaves time to clean up and report code
        // 61.
        bool ended = closed.get_future().wait_for(40s) == std::future_status::ready;
        // Releases on the queue, where no callback can be running at the same time, and drops the
        // timer before the peer that its handler would close.
        queue->sync([&] {
            if (!ended) peer->close("The test gave up waiting.");
            hold.reset();
            peer.reset();
        });
        CHILD_REQUIRE(ended, 61);
    }
    CHILD_REQUIRE(testing::waitForDescriptorCount(descriptorsBefore), 62);
    std::fprintf(stderr, "host: closed with \"%s\"\n", closeReason.c_str());
    CHILD_REQUIRE(ready == 1, 63);
    CHILD_REQUIRE(closeReason == "Host finished.", 64);
    CHILD_REQUIRE(acknowledgements.size() == 3, 65);
    // The Viewer numbers frames from 1, so index 0 must hold id 1 and index 2 id 3.
    for (std::uint64_t i = 0; i < 3; ++i) {
        CHILD_REQUIRE(acknowledgements[i].id() == i + 1, 66);
        CHILD_REQUIRE(acknowledgements[i].hasTimings(), 67);
    }
    // The Viewer reports 0.5 and the Host sends 0.25, so a level that came from the wrong side
    // would show. If no level arrived, the empty optional fails the comparison as well.
    CHILD_REQUIRE(viewerBrightness == 0.5, 68);
    return 0;
}

// Checks the record against what runHost sends once ready; the codes 80 to 90 point to the message
// that differs.
int judgeViewer(const ViewerRecord& record) {
    CHILD_REQUIRE(record.ready == 1, 80);
    // The Host's own reason, "Host finished.", stays on its side; the Viewer only notices that the
    // stream has ended.
    CHILD_REQUIRE(record.closeReason == "Peer disconnected before the packet finished.", 81);
    CHILD_REQUIRE(record.messages.size() == 5, 82);
    CHILD_REQUIRE(record.messages[0].first == Message::frame, 83);
    CHILD_REQUIRE(isPatterned(record.messages[0].second, smallSeed), 84);
    // isPatterned accepts any length, even none, so the size needs its own check.
    CHILD_REQUIRE(record.messages[0].second.size() == 5, 84);
    CHILD_REQUIRE(record.messages[1].first == Message::frame && record.messages[1].second.empty(), 85);
    CHILD_REQUIRE(record.messages[2].second.size() == largestPayload, 86);
    CHILD_REQUIRE(isPatterned(record.messages[2].second, largestSeed), 87);
    CHILD_REQUIRE(record.messages[3].first == Message::brightness, 88);
    CHILD_REQUIRE(BrightnessMessage::level(record.messages[3].second) == 0.25, 89);
    CHILD_REQUIRE(record.messages[4] == std::make_pair(Message::cursorShape, cursorImage), 90);
    return 0;
}

// The parameter selects the address family: true runs the session over IPv6, false over IPv4.
class SessionLinkTest : public ::testing::TestWithParam<bool> {};

TEST_P(SessionLinkTest, ViewerAndHostCarryAWholeSessionAcrossTheCable) {
    MORVANE_SKIP_WITHOUT_ROOT();
    const bool ipv6 = GetParam();
    const int descriptorsBefore = testing::openDescriptorCount();
    {
        testing::CablePair pair;
        ListeningSignal listening;
        WiredAddress viewerLink = linkOf(pair.a(), ipv6);
        WiredAddress hostLink = linkOf(pair.b(), ipv6);
        auto viewer = testing::spawnInNamespace(
            pair.a().namespaceName, [&] { return runViewer(viewerLink, listening, judgeViewer); });
        auto host = testing::spawnInNamespace(
            pair.b().namespaceName, [&] { return runHost(hostLink, viewerLink.address, listening); });
        listening.closeBoth();
        EXPECT_TRUE(host.wait(60s).succeeded()) << "host: " << host.wait();
        EXPECT_TRUE(viewer.wait(60s).succeeded()) << "viewer: " << viewer.wait();
    }
    // Counted after the block, when the cable pair, the signal and both child handles are gone.
    EXPECT_TRUE(testing::waitForDescriptorCount(descriptorsBefore));
}

INSTANTIATE_TEST_SUITE_P(Families, SessionLinkTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "IPv6" : "IPv4"; });

}  // namespace
}  // namespace morvane::link::session_e2e

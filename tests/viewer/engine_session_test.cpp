// The engine's sessions with fakes: the start order and the cursor announcement, frames and their
// in-order acknowledgement, the two-frame window, usage reports, the owner's requests, and every way
// a session ends turned into exactly one status.

#include "tests/viewer/engine_fakes.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <limits>

namespace morvane::viewer::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Runs the viewer engine against scripted fakes and compares what it tells its owner and its peer.
// The harness records the owner's side (statuses, starts, stops, renders, cursor images,
// brightness levels), while the fake peer records what was sent and why it closed. Calls made
// straight on the engine are only queued, so a test drains the queue before it checks the outcome.
// A render stays open until the test completes it, which lets tests choose the order of
// completions. The suffix is what the engine appends to an ending's reason in the status line.
constexpr const char* suffix = " Waiting for a laptop to reconnect.";

// An engine serving one link, with a ready session at hand.
struct SessionRig {
    // The adjustment goes in at construction, so a test that needs its own callback, or none at
    // all, has to pass it here.
    explicit SessionRig(const EngineHarness::Adjust& adjust = {}) : h(false, adjust) {
        h.configure({EngineHarness::link6(1)});
    }

    // Clears only the statuses, so those seen later belong to the test. The other records stay:
    // starts[0] is this session's ID and sent[0] its cursor setup.
    std::shared_ptr<FakePeer> session() {
        auto peer = h.readySession();
        h.statuses.clear();
        return peer;
    }

    EngineHarness h;
    // One running sequence of frame packets. A session expects its sequence from the beginning, so
    // a second session needs a FramePackets of its own.
    FramePackets frames;
};

// For tests content with the default callbacks; the others build a SessionRig themselves.
struct SessionTest : ::testing::Test, SessionRig {};

// Connecting and becoming ready are separate steps here, to show that nothing is started or sent
// between them.
TEST_F(SessionTest, ReadySessionAnnouncesTheCursorChannelAndStartsUsageReports) {
    h.statuses.clear();
    h.connect(EngineHarness::link6(1), "fe80::99");
    auto peer = h.peers.back();
    EXPECT_THAT(h.statuses, ElementsAre("Connecting automatically…"));
    EXPECT_TRUE(h.starts.empty());
    EXPECT_TRUE(peer->sent.empty());

    h.onQueue([&] { peer->ready(); });
    EXPECT_THAT(h.statuses,
                ElementsAre("Connecting automatically…", "Connected. Waiting for the laptop’s first frame…"));
    ASSERT_EQ(h.starts.size(), 1u);
    ASSERT_EQ(h.receivers.size(), 1u);
    EXPECT_EQ(h.receivers[0]->address, "fe80::99");
    EXPECT_EQ(h.receivers[0]->link.id(), EngineHarness::link6(1).id());

    ASSERT_EQ(peer->sent.size(), 1u);
    EXPECT_EQ(peer->sent[0].first, Message::cursorSetup);
    const Bytes& setup = peer->sent[0].second;
    // Two bytes of port, high byte first, then the 32-byte key the receiver was made with.
    ASSERT_EQ(setup.size(), 34u);
    // 40,123 is 0x9CBB, so the bytes are 0x9C and 0xBB.
    EXPECT_EQ(setup[0] << 8 | setup[1], 40'123);
    EXPECT_EQ(Bytes(setup.begin() + 2, setup.end()), h.receivers[0]->key);

    auto timer = h.usageTimer();
    ASSERT_NE(timer, nullptr);
    // The delay equals the interval: the first report is due 2 s after the start, not at once.
    EXPECT_EQ(timer->delay, 2s);
    EXPECT_EQ(timer->interval, 2s);
    EXPECT_EQ(h.samplersMade, 1);

    // Positions reach the owner's cursor callback tagged with the session.
    std::vector<std::pair<SessionID, link::CursorPosition>> positions;
    h.receivers[0]->receive(link::CursorPosition(0.25, 0.5, true));  // no cursor callback: dropped
    EXPECT_TRUE(positions.empty());
}

TEST(ViewerEngineSession, CursorPositionsReachTheOwnerTaggedWithTheirSession) {
    // Declared before the rig because the callback holds a reference to it and the rig is
    // destroyed first.
    std::vector<std::pair<SessionID, link::CursorPosition>> positions;
    SessionRig t([&](EngineHarness&, ViewerEngine::Callbacks& callbacks) {
        callbacks.cursor = [&](const SessionID& id, const link::CursorPosition& p) {
            positions.emplace_back(id, p);
        };
    });
    t.session();
    t.h.receivers[0]->receive(link::CursorPosition(0.25, 0.5, false));
    ASSERT_EQ(positions.size(), 1u);
    EXPECT_EQ(positions[0].first, t.h.starts[0]);
    EXPECT_EQ(positions[0].second, link::CursorPosition(0.25, 0.5, false));
}

TEST_F(SessionTest, WithoutACursorReceiverTheHostIsToldPortZeroAndStillGetsTheKey) {
    // Must be set before session(), since the receiver is made when the peer becomes ready.
    h.failCursorReceiver = true;
    auto peer = session();
    ASSERT_EQ(peer->sent.size(), 1u);
    const Bytes& setup = peer->sent[0].second;
    ASSERT_EQ(setup.size(), 34u);
    EXPECT_EQ(setup[0], 0);
    EXPECT_EQ(setup[1], 0);
    // The expected key counts up from 0xA0 to 0xBF.
    for (std::size_t i = 0; i < 32; ++i)
        EXPECT_EQ(setup[2 + i], 0xA0 + i);
    EXPECT_FALSE(peer->closed);
    // Cursor images arrive as peer messages, so they still reach the owner without a position
    // receiver.
    h.message(peer, Message::cursorShape, Bytes(17, 1));
    EXPECT_EQ(h.shapes.size(), 1u);
}

TEST_F(SessionTest, UsageIsSentEveryTickThatHasASample) {
    auto peer = session();
    auto timer = h.usageTimer();
    h.fire(timer);  // no sample yet: nothing
    EXPECT_TRUE(peer->sentOf(Message::usage).empty());
    diagnostics::SystemUsage usage;
    usage.appCPU = 0.25;
    usage.totalMemoryMB = 16'384;
    h.usage = usage;
    h.fire(timer);
    // The same sample goes out again: an unchanged reading is not suppressed.
    h.fire(timer);
    const auto sent = peer->sentOf(Message::usage);
    ASSERT_EQ(sent.size(), 2u);
    const auto expected = usage.data();
    EXPECT_EQ(sent[0], Bytes(expected.begin(), expected.end()));

    h.engine->disconnect(h.starts[0], "Bye.");
    h.drain();
    // The end of the session must cancel the timer, or it would keep ticking for a session that is
    // gone.
    EXPECT_TRUE(timer->cancelled);
}

TEST_F(SessionTest, AcknowledgementsGoOutInIdOrderWithTheirOwnTimings) {
    auto peer = session();
    h.message(peer, Message::frame, frames.next());  // decode 3 ms
    // Applies to the next decode only; frame 1 was already measured at 3 ms. Decoding also moves
    // the fake clock on.
    h.decodeNanoseconds = 5'000'000;
    h.message(peer, Message::frame, frames.next());  // decode 5 ms
    ASSERT_EQ(h.renders.size(), 2u);
    EXPECT_EQ(h.renders[0].id, 1u);
    EXPECT_EQ(h.renders[1].id, 2u);
    EXPECT_EQ(h.renders[0].session, h.starts[0]);

    h.now += 7'000'000;
    h.complete(2);  // 7 ms after its render started
    // Frame 2 is finished but held back, because frame 1 has not been acknowledged yet.
    EXPECT_TRUE(peer->sentOf(Message::acknowledgement).empty());

    h.now += 4'000'000;
    h.complete(1);  // 16 ms after its render started: frame 2's 5 ms decode, then 7 + 4
    const auto acks = peer->sentOf(Message::acknowledgement);
    ASSERT_EQ(acks.size(), 2u);
    // Rows of frame ID, decode time and render time in nanoseconds. Frame 2 keeps its 7 ms
    // although its acknowledgement waited 4 ms longer for frame 1.
    const std::vector<std::array<std::uint64_t, 3>> expected = {{1, 3'000'000, 16'000'000},
                                                                {2, 5'000'000, 7'000'000}};
    for (std::size_t i = 0; i < 2; ++i) {
        ASSERT_EQ(acks[i].size(), 24u);
        EXPECT_EQ(bigEndian64(acks[i], 0), expected[i][0]);
        EXPECT_EQ(bigEndian64(acks[i], 8), expected[i][1]);
        EXPECT_EQ(bigEndian64(acks[i], 16), expected[i][2]);
    }

    // Both acknowledged: the window is open again for two frames.
    h.message(peer, Message::frame, frames.next());
    // Had either earlier frame still counted, this one would be the third outstanding and would
    // close the session.
    h.message(peer, Message::frame, frames.next());
    EXPECT_FALSE(peer->closed);
    EXPECT_EQ(h.renders.size(), 4u);
}

TEST_F(SessionTest, AThirdUnacknowledgedFrameEndsTheSession) {
    auto peer = session();
    h.message(peer, Message::frame, frames.next());
    h.message(peer, Message::frame, frames.next());
    // Refused before it reaches the renderer, so the render count below stays at two.
    h.message(peer, Message::frame, frames.next());
    EXPECT_EQ(peer->closeReason, "Unexpected frame or message.");
    EXPECT_EQ(h.renders.size(), 2u);
    EXPECT_THAT(h.statuses, ElementsAre("Unexpected frame or message. Waiting for a laptop to reconnect."));
    EXPECT_THAT(h.stops, ElementsAre(h.starts[0]));
    EXPECT_EQ(h.receivers[0]->stops, 1);

    // Late completions of the dropped session neither acknowledge nor close anything.
    h.complete(1);
    // In a live session this error would become the closing reason; here it must not add a second
    // status.
    h.complete(2, std::make_exception_ptr(link::VarnoError("GPU lost.")));
    EXPECT_TRUE(peer->sentOf(Message::acknowledgement).empty());
    EXPECT_EQ(h.statuses.size(), 1u);

    // The next session starts again at frame 1.
    auto next = h.readySession();
    // The rig's own packets are already at the fourth, which a new session would reject as out of
    // order.
    FramePackets fresh;
    h.message(next, Message::frame, fresh.next());
    h.complete(1);
    const auto acks = next->sentOf(Message::acknowledgement);
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(bigEndian64(acks[0], 0), 1u);
    EXPECT_NE(h.starts[1], h.starts[0]);
}

// Each way a session can end, and the one status it leaves.
struct Ending {
    std::string name;
    std::function<void(SessionRig&, const std::shared_ptr<FakePeer>&)> cause;
    std::string reason;
    EngineHarness::Adjust callbacks = {};
};

TEST(ViewerEngineSession, EveryEndOfASessionGivesOneStatus) {
    // The size cases sit just outside the limits: cursor images may have 17 to 65,552 bytes.
    const std::vector<Ending> endings = {
        {"peer failure",
         [](SessionRig& t, const auto& peer) { t.h.onQueue([&] { peer->close("Session timed out."); }); },
         "Session timed out."},
        {"cursor image too short",
         [](SessionRig& t, const auto& peer) { t.h.message(peer, Message::cursorShape, Bytes(16)); },
         "Invalid cursor image."},
        {"cursor image too long",
         [](SessionRig& t, const auto& peer) { t.h.message(peer, Message::cursorShape, Bytes(65'553)); },
         "Invalid cursor image."},
        {"brightness of 3 bytes",
         [](SessionRig& t, const auto& peer) {
             // The first two bytes alone would be a valid level of 1, so it is the length that is
             // refused.
             t.h.message(peer, Message::brightness, Bytes{0, 1, 2});
         },
         "Invalid brightness setting."},
        {"brightness above 1000",
         [](SessionRig& t, const auto& peer) {
             // 0x03E9 is 1001, one above the highest level.
             t.h.message(peer, Message::brightness, Bytes{0x03, 0xE9});
         },
         "Invalid brightness setting."},
        {"acknowledgement from the Host",
         [](SessionRig& t, const auto& peer) { t.h.message(peer, Message::acknowledgement, Bytes(24)); },
         "Unexpected frame or message."},
        {"cursor setup from the Host",
         [](SessionRig& t, const auto& peer) { t.h.message(peer, Message::cursorSetup, Bytes(34)); },
         "Unexpected frame or message."},
        {"usage from the Host",
         [](SessionRig& t, const auto& peer) { t.h.message(peer, Message::usage, Bytes(17)); },
         "Unexpected frame or message."},
        {"undecodable frame",
         [](SessionRig& t, const auto& peer) { t.h.message(peer, Message::frame, bytesOf("JUNKJUNKJUNK")); },
         "Unknown desktop frame format."},
        {"frame out of sequence",
         [](SessionRig& t, const auto& peer) {
             // Takes packet 1 and drops it, so the session sees packet 2 first.
             t.frames.next();
             t.h.message(peer, Message::frame, t.frames.next());
         },
         "Tile sequence is out of order."},
        {"render error",
         [](SessionRig& t, const auto& peer) {
             // The frame must be rendering before its completion can report an error.
             t.h.message(peer, Message::frame, t.frames.next());
             t.h.complete(1, std::make_exception_ptr(std::runtime_error("Device lost.")));
         },
         "Device lost."},
        {"no renderer",
         [](SessionRig& t, const auto& peer) { t.h.message(peer, Message::frame, t.frames.next()); },
         "Renderer is not available.",
         [](EngineHarness&, ViewerEngine::Callbacks& callbacks) { callbacks.render = nullptr; }},
        {"owner disconnects",
         [](SessionRig& t, const auto&) {
             t.h.engine->disconnect(t.h.starts.back(), "Could not create the renderer.");
             t.h.drain();
         },
         "Could not create the renderer."},
        {"link leaves the configuration",
         [](SessionRig& t, const auto&) { t.h.configure({EngineHarness::link6(2)}); },
         "Cable connection changed."},
    };
    for (const auto& ending : endings) {
        // A fresh rig for each case, so no records carry over from the one before.
        SessionRig t(ending.callbacks);
        auto peer = t.session();
        ending.cause(t, peer);
        EXPECT_EQ(peer->closeReason, ending.reason) << ending.name;
        // Other statuses may surround the ending, so only those containing the reason are
        // collected; exactly one must remain.
        std::vector<std::string> ends;
        for (const auto& status : t.h.statuses)
            if (status.find(ending.reason) != std::string::npos) ends.push_back(status);
        EXPECT_THAT(ends, ElementsAre(ending.reason + suffix)) << ending.name;
        EXPECT_THAT(t.h.stops, ElementsAre(t.h.starts[0])) << ending.name;
        EXPECT_EQ(t.h.usageTimer()->cancelled, true) << ending.name;
    }
}

TEST_F(SessionTest, AcceptedCursorImagesAndBrightnessReachTheOwner) {
    auto peer = session();
    h.message(peer, Message::cursorShape, Bytes(17, 2));
    h.message(peer, Message::cursorShape, Bytes(65'552, 3));
    // Levels are big-endian thousandths: 0x03E8 is 1000 and gives 1.0, 0x01F4 is 500 and gives
    // 0.5.
    h.message(peer, Message::brightness, Bytes{0x03, 0xE8});
    h.message(peer, Message::brightness, Bytes{0x01, 0xF4});
    EXPECT_FALSE(peer->closed);
    ASSERT_EQ(h.shapes.size(), 2u);
    EXPECT_EQ(h.shapes[0], Bytes(17, 2));
    EXPECT_EQ(h.shapes[1].size(), 65'552u);
    EXPECT_THAT(h.levels, ElementsAre(1.0, 0.5));
}

TEST_F(SessionTest, RequestsNamingAnOlderSessionAreIgnored) {
    auto first = session();
    // Kept so that requests can still name the first session after the second has begun.
    const SessionID old = h.starts[0];
    h.engine->disconnect(old, "First ends.");
    h.drain();
    auto second = h.readySession();
    h.statuses.clear();

    h.engine->reportBrightness(0.75, old);
    h.engine->disconnect(old, "Too late.");
    // Without this the checks below would pass simply because the stale requests had not run yet.
    h.drain();
    EXPECT_FALSE(second->closed);
    EXPECT_TRUE(second->sentOf(Message::brightness).empty());
    EXPECT_TRUE(h.statuses.empty());

    h.engine->reportBrightness(0.75, h.starts[1]);
    h.drain();
    // 0.75 is sent as 750 thousandths, which is 0x02EE.
    EXPECT_THAT(second->sentOf(Message::brightness), ElementsAre(Bytes{0x02, 0xEE}));
    // After cursorSetup, as the owner answers onStart.
    EXPECT_EQ(second->sent.front().first, Message::cursorSetup);
}

// Two endings are raised while the engine is still inside its render call. The first one decides
// the reason, and the second must leave no trace.
TEST(ViewerEngineSession, ClosingFromInsideTheRenderCallbackIsSafe) {
    SessionRig t([](EngineHarness& h, ViewerEngine::Callbacks& callbacks) {
        callbacks.render = [&h](const SessionID& id, codec::TileUpdate,
                                ViewerEngine::RenderCompletion completion) {
            completion(std::make_exception_ptr(link::VarnoError("No picture window.")));
            // By now the failed completion comes first, so this request names a session that is
            // already ending.
            h.engine->disconnect(id, "Owner gave up.");
        };
    });
    auto peer = t.session();
    t.h.message(peer, Message::frame, t.frames.next());
    t.h.drain();
    // A second pass, for work that the first one may have queued.
    t.h.drain();
    EXPECT_EQ(peer->closeReason, "No picture window.");
    EXPECT_THAT(t.h.statuses, ElementsAre(std::string("No picture window.") + suffix));
}

}  // namespace
}  // namespace morvane::viewer::testing

// Updates are decoded beside the engine queue while the next packets arrive. These tests show what
// that must not change: the first failure in frame order is the one close reason, nothing read
// behind a failing frame reaches the owner, acknowledgements stay in id order, and a session or an
// engine released while a decode is in flight leaves nothing behind and hears nothing more.

#include "tests/viewer/engine_fakes.h"

#include "link/packet_allocator.h"

#include <gmock/gmock.h>

#include <atomic>
#include <future>
#include <thread>

namespace morvane::viewer::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* suffix = " Waiting for a laptop to reconnect.";
constexpr const char* undecodable = "Unknown desktop frame format.";

// One raw tile of a 128 x 64 picture, filled in field by field: through the constructor, GCC 12
// warns (maybe-uninitialized) about its defaulted optional arguments in the thread sanitizer's
// Debug build.
codec::TileUpdate oneTileUpdate(std::shared_ptr<codec::TileStorage> tiles) {
    codec::TileUpdate update;
    update.id = 1;
    update.width = 128;
    update.height = 64;
    update.full = true;
    update.indices = {0};
    update.storage = std::move(tiles);
    return update;
}

// What fails behind frame 1 while it is still being decoded.
struct LaterFailure {
    const char* name;
    std::function<void(EngineHarness&, FramePackets&, const std::shared_ptr<FakePeer>&)> cause;
    std::string reason;
    // Frames handed to the renderer when frame 1 decodes.
    std::size_t renderedAfterGoodFirst;
};

const LaterFailure laterFailures[] = {
    {"the peer fails on the next packet",
     [](EngineHarness& h, FramePackets&, const std::shared_ptr<FakePeer>& peer) {
         h.onQueue(
             [&] { peer->close("Pairing or data verification failed: AES-GCM authentication failed."); });
     },
     "Pairing or data verification failed: AES-GCM authentication failed.", 1},
    {"an invalid cursor image follows",
     [](EngineHarness& h, FramePackets&, const std::shared_ptr<FakePeer>& peer) {
         h.message(peer, Message::cursorShape, Bytes(16));
     },
     "Invalid cursor image.", 1},
    {"a third frame follows a second",
     [](EngineHarness& h, FramePackets& frames, const std::shared_ptr<FakePeer>& peer) {
         h.message(peer, Message::frame, frames.next());
         h.message(peer, Message::frame, frames.next());
     },
     "Unexpected frame or message.", 2},
};

TEST(ViewerEngineDecode, TheFirstFailureInFrameOrderIsTheOneCloseReason) {
    for (const auto& failure : laterFailures) {
        for (const bool firstDecodes : {false, true}) {
            SCOPED_TRACE(std::string(failure.name) +
                         (firstDecodes ? ", frame 1 decodes" : ", frame 1 fails"));
            EngineHarness h;
            FramePackets frames;
            h.configure({EngineHarness::link6(1)});
            auto peer = h.readySession();
            h.statuses.clear();
            h.decodes->hold();
            h.message(peer, Message::frame, firstDecodes ? frames.next() : bytesOf("JUNKJUNKJUNK"));
            // Read and opened behind frame 1: valid, yet it must wait for frame 1's outcome.
            h.message(peer, Message::brightness, Bytes{0x03, 0xE8});
            failure.cause(h, frames, peer);
            EXPECT_THAT(h.statuses, IsEmpty());
            EXPECT_THAT(h.levels, IsEmpty());
            EXPECT_THAT(h.renders, IsEmpty());

            h.releaseDecodes();
            const std::string reason = firstDecodes ? failure.reason : undecodable;
            EXPECT_THAT(h.statuses, ElementsAre(reason + suffix));
            EXPECT_THAT(h.stops, ElementsAre(h.starts[0]));
            EXPECT_EQ(h.renders.size(), firstDecodes ? failure.renderedAfterGoodFirst : 0u);
            EXPECT_EQ(h.levels.size(), firstDecodes ? 1u : 0u);
            EXPECT_TRUE(peer->closed);
            EXPECT_TRUE(h.usageTimer()->cancelled);
        }
    }
}

TEST(ViewerEngineDecode, MessagesBehindADecodeReachTheOwnerAfterItsFrameInArrivalOrder) {
    std::vector<std::string> order;
    EngineHarness h(false, [&](EngineHarness&, ViewerEngine::Callbacks& callbacks) {
        callbacks.render = [&](const SessionID&, codec::TileUpdate update, ViewerEngine::RenderCompletion) {
            order.push_back("frame " + std::to_string(update.id));
        };
        callbacks.brightness = [&](const SessionID&, double level) {
            order.push_back("brightness " + std::to_string(static_cast<int>(level * 1000)));
        };
        callbacks.cursorShape = [&](const SessionID&, Bytes) { order.push_back("cursor"); };
    });
    FramePackets frames;
    h.configure({EngineHarness::link6(1)});
    auto peer = h.readySession();

    h.decodes->hold();
    h.message(peer, Message::frame, frames.next());
    h.message(peer, Message::brightness, Bytes{0x01, 0xF4});
    h.message(peer, Message::frame, frames.next());
    h.message(peer, Message::cursorShape, Bytes(17, 1));
    EXPECT_THAT(order, IsEmpty());
    // The brightness waits on the decode queue behind frame 1.
    h.releaseDecodes(1);
    EXPECT_THAT(order, ElementsAre("frame 1"));
    h.releaseDecodes(1);
    EXPECT_THAT(order, ElementsAre("frame 1", "brightness 500"));
    h.releaseDecodes();
    EXPECT_THAT(order, ElementsAre("frame 1", "brightness 500", "frame 2", "cursor"));
    // With nothing left on the decode queue, a message goes to the owner at once.
    h.message(peer, Message::brightness, Bytes{0x03, 0xE8});
    EXPECT_EQ(order.back(), "brightness 1000");
    EXPECT_FALSE(peer->closed);
}

TEST(ViewerEngineDecode, ASessionOrEngineReleasedDuringADecodeLeavesNothingAndHearsNothing) {
    for (const bool releaseEngine : {false, true}) {
        SCOPED_TRACE(releaseEngine ? "engine released" : "session dropped");
        const std::size_t packetsBefore = link::largePacketsInUse();
        EngineHarness h;
        std::weak_ptr<codec::TileStorage> storage;
        int decoded = 0;
        h.decoderOverride = [&](std::span<const std::uint8_t>) {
            ++decoded;
            auto tiles = codec::TileStorage::create(32'768);
            storage = tiles;
            return oneTileUpdate(tiles);
        };
        h.configure({EngineHarness::link6(1)});
        auto peer = h.readySession();
        h.statuses.clear();
        h.decodes->hold();
        // Large enough to come from the packet pool, so the test can count it.
        h.message(peer, Message::frame, Bytes(8 << 20, 1));
        EXPECT_EQ(link::largePacketsInUse(), packetsBefore + 1);

        h.engine->disconnect(h.starts[0], "Bye.");
        h.drain();
        EXPECT_THAT(h.statuses, ElementsAre(std::string("Bye.") + suffix));
        std::weak_ptr<ViewerEngine> engine = h.engine;
        if (releaseEngine) {
            h.engine->stop();
            h.drain();
            h.engine.reset();
            EXPECT_TRUE(engine.expired());
        }
        const auto statuses = h.statuses.size();
        h.releaseDecodes();
        // A released engine is not worth a decode; a dropped session's frame is decoded but unseen.
        EXPECT_EQ(decoded, releaseEngine ? 0 : 1);
        EXPECT_THAT(h.renders, IsEmpty());
        EXPECT_EQ(h.statuses.size(), statuses);
        EXPECT_TRUE(storage.expired());
        EXPECT_EQ(link::largePacketsInUse(), packetsBefore);
        link::trimPacketStorage();
    }
}

// The program's arrangement: decodes on their own thread, completions from the test's.
TEST(ViewerEngineDecode, OnItsOwnQueueEveryFrameIsAcknowledgedInIdOrder) {
    EngineHarness h(true);
    FramePackets frames;
    h.configure({EngineHarness::link6(1)});
    auto peer = h.readySession();
    constexpr std::uint64_t count = 40;
    for (std::uint64_t id = 1; id < count; id += 2) {
        h.message(peer, Message::frame, frames.next());
        h.message(peer, Message::frame, frames.next());
        h.complete(id + 1);
        h.complete(id);
    }
    const auto acks = peer->sentOf(Message::acknowledgement);
    ASSERT_EQ(acks.size(), count);
    for (std::uint64_t i = 0; i < count; ++i) {
        EXPECT_EQ(bigEndian64(acks[i], 0), i + 1);
        EXPECT_EQ(bigEndian64(acks[i], 8), h.decodeNanoseconds);
    }
    EXPECT_FALSE(peer->closed);
}

// A display that completes inside the render callback, on the engine queue: each frame is
// acknowledged before the callback returns, in id order and with its times.
TEST(ViewerEngineDecode, ARenderCompletedInsideItsCallbackIsAcknowledgedAtOnce) {
    std::shared_ptr<FakePeer> peer;
    std::vector<std::size_t> acknowledgedInCallback;
    EngineHarness h(true, [&](EngineHarness&, ViewerEngine::Callbacks& callbacks) {
        callbacks.render = [&](const SessionID&, codec::TileUpdate,
                               ViewerEngine::RenderCompletion completion) {
            completion(nullptr);
            acknowledgedInCallback.push_back(peer->sentOf(Message::acknowledgement).size());
        };
    });
    FramePackets frames;
    h.configure({EngineHarness::link6(1)});
    peer = h.readySession();
    constexpr std::uint64_t count = 20;
    for (std::uint64_t id = 1; id <= count; ++id)
        h.message(peer, Message::frame, frames.next());
    const auto acks = peer->sentOf(Message::acknowledgement);
    ASSERT_EQ(acks.size(), count);
    ASSERT_EQ(acknowledgedInCallback.size(), count);
    for (std::uint64_t i = 0; i < count; ++i) {
        EXPECT_EQ(bigEndian64(acks[i], 0), i + 1);
        EXPECT_EQ(bigEndian64(acks[i], 8), h.decodeNanoseconds);
        EXPECT_EQ(acknowledgedInCallback[i], i + 1);
    }
    EXPECT_FALSE(peer->closed);
}

TEST(ViewerEngineDecode, OnItsOwnQueueADecodeOutlivingItsSessionIsIgnored) {
    EngineHarness h(true);
    std::promise<void> proceed;
    std::shared_future<void> go = proceed.get_future().share();
    std::atomic<bool> started{false};
    h.decoderOverride = [&, go](std::span<const std::uint8_t>) {
        started = true;
        go.wait();
        return oneTileUpdate(codec::TileStorage::create(32'768));
    };
    h.configure({EngineHarness::link6(1)});
    auto peer = h.readySession();
    h.statuses.clear();
    h.onQueue([&] {
        auto handler = peer->message;
        handler(Message::frame, link::MessagePayload(link::CableData(64, 1)));
    });
    while (!started)
        std::this_thread::yield();
    h.engine->disconnect(h.starts[0], "Bye.");
    h.settleEngineQueue();
    EXPECT_THAT(h.statuses, ElementsAre(std::string("Bye.") + suffix));
    proceed.set_value();
    h.drain();
    EXPECT_THAT(h.renders, IsEmpty());
    EXPECT_EQ(h.statuses.size(), 1u);
}

}  // namespace
}  // namespace morvane::viewer::testing

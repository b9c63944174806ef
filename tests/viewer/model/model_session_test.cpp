// Sessions on the model's side: one renderer kept for every session, the first picture, frames after the end
// and after the stop, the pointer and its image, and the backlight level told to the Host.

#include "tests/viewer/model/model_fakes.h"

#include "link/cursor_shape.h"

#include <algorithm>

namespace morvane::viewer::model::testing {
namespace {

using Session = ModelFixture;

Bytes cursorPayload() {
    link::CursorImage image{platform::image::RgbaCanvas(32, 32), 16, 16, 1, 1};
    auto pixels = image.image.pixels();
    std::fill(pixels.begin(), pixels.end(), std::uint8_t{0xFF});
    return link::CursorShape::fromCursor(image)->data();
}

TEST_F(Session, ASessionEndedBeforeAnyFrameNeverShowsItsRendererAndTheCountdownReturns) {
    auto& model = running();
    std::vector<bool> connecting;
    QObject::connect(&model, &ViewerModel::connectingChanged,
                     [&] { connecting.push_back(model.connecting()); });
    scheduler->advanceTo(130);
    auto peer = session();
    EXPECT_EQ(screen->phaseValue, Phase::connecting);
    EXPECT_TRUE(calls.has("screen show activate"));
    calls.clear();
    scheduler->advanceTo(140);
    endSession(peer);

    EXPECT_EQ(connecting, (std::vector<bool>{true, false}));
    EXPECT_FALSE(model.hasPicture());
    ASSERT_EQ(renderers.size(), 1u);
    EXPECT_TRUE(calls.has("renderer 1 close"));
    EXPECT_FALSE(calls.has("renderer 1 show activate") || calls.has("renderer 1 show quiet"));
    EXPECT_EQ(screen->phaseValue, Phase::waiting);
    EXPECT_EQ(screen->secondsValue, 60);
    EXPECT_TRUE(calls.has("screen show activate"));
}

TEST_F(Session, OnlyTheFirstFrameShowsThePictureAndHidesTheWaitingScreen) {
    auto& model = running();
    auto peer = session();
    calls.clear();
    frame(peer);
    frame(peer);
    EXPECT_TRUE(model.hasPicture());
    EXPECT_FALSE(model.connecting());
    EXPECT_EQ(calls.count("renderer 1 show activate"), 1u);
    EXPECT_EQ(calls.count("screen hide"), 1u);
    EXPECT_EQ(calls.count("renderer 1 display 1") + calls.count("renderer 1 display 2"), 2u);
    // The completions reach the engine, which acknowledges in order.
    for (auto& completion : renderers[0]->completions)
        completion(nullptr);
    engineFakes.drain();
    EXPECT_EQ(peer->sentOf(link::Message::acknowledgement).size(), 2u);
}

TEST_F(Session, TheFirstFrameWithTheControlsWindowOpenLeavesItTheFocus) {
    auto& model = running();
    model.controlsVisible(true);
    auto peer = session();
    frame(peer);
    EXPECT_TRUE(calls.has("renderer 1 show quiet"));
}

// A frame whose main-thread step runs once the service has stopped fails and shows nothing, even
// though the session token is still the stopped session's.
TEST_F(Session, FramesQueuedWhenTheServiceStopsFailAndShowNothing) {
    auto& model = running();
    auto peer = session();
    frame(peer);
    renderers[0]->completions[0](nullptr);
    engineFakes.message(peer, link::Message::frame, packets.next());
    engineFakes.drain();  // the second frame's step now waits on the main queue
    calls.clear();
    model.stop([] {});
    settle();
    EXPECT_FALSE(model.hasPicture());
    EXPECT_FALSE(calls.has("renderer 1 show activate") || calls.has("renderer 1 display 2"));
    EXPECT_EQ(renderers[0]->completions.size(), 1u);
}

TEST_F(Session, ARendererThatCannotBeMadeEndsTheSessionWithItsText) {
    auto& model = running();
    rendererError = "Viewer requires a working GPU and a display.";
    std::vector<std::string> statuses;
    QObject::connect(&model, &ViewerModel::statusChanged,
                     [&] { statuses.push_back(model.status().toStdString()); });
    calls.clear();
    auto peer = engineFakes.readySession();
    // A frame already on its way finds no session token.
    engineFakes.message(peer, link::Message::frame, packets.next());
    settle();

    EXPECT_EQ(peer->closeReason.value_or(""), *rendererError);
    ASSERT_GE(statuses.size(), 2u);
    EXPECT_EQ(statuses[statuses.size() - 2], *rendererError);
    EXPECT_EQ(statuses.back(), *rendererError + " Waiting for a laptop to reconnect.");
    EXPECT_FALSE(model.connecting() || model.hasPicture());
    EXPECT_EQ(model.standby().phase(), Phase::waiting);
    EXPECT_TRUE(calls.lines.empty()) << calls.lines.front();
}

// The picture window and its swap chain are made once: later sessions close and reuse the same
// renderer, and one whose making failed is made at the next session.
TEST_F(Session, OneRendererServesEverySessionAndOneThatFailedIsMadeAtTheNext) {
    running();
    rendererError = "Viewer requires a working GPU and a display.";
    auto failed = engineFakes.readySession();
    settle();
    EXPECT_EQ(failed->closeReason.value_or(""), *rendererError);
    EXPECT_TRUE(renderers.empty());

    rendererError.reset();
    for (int round = 0; round < 3; ++round) {
        auto peer = session();
        FramePackets firstOfSession;
        engineFakes.message(peer, link::Message::frame, firstOfSession.next());
        settle();
        endSession(peer);
    }
    ASSERT_EQ(renderers.size(), 1u);
    EXPECT_EQ(calls.count("renderer 1 show activate"), 3u);
    EXPECT_EQ(renderers[0]->completions.size(), 3u);
    EXPECT_GE(calls.count("renderer 1 close"), 3u);
}

TEST_F(Session, TenPositionsMoveThePointerOnceToTheNewest) {
    running();
    auto peer = session();
    auto receiver = engineFakes.receivers.back();
    for (int i = 1; i <= 10; ++i)
        receiver->receive(link::CursorPosition(i / 10.0, 0.5, true));
    EXPECT_EQ(main->pending(), 1u);
    settle();
    ASSERT_EQ(renderers[0]->moves.size(), 1u);
    EXPECT_EQ(renderers[0]->moves[0], link::CursorPosition(1.0, 0.5, true));

    // After the session end a position is dropped before any hop.
    endSession(peer);
    receiver->receive(link::CursorPosition(0.1, 0.1, true));
    EXPECT_EQ(main->pending(), 0u);
}

TEST_F(Session, CursorImagesThatDoNotDecodeAreDroppedAndTheSessionGoesOn) {
    running();
    auto peer = session();
    Bytes broken(40, 0);
    auto data = cursorPayload();
    std::copy(data.begin(), data.begin() + 16, broken.begin());  // a good header, no PNG behind it
    engineFakes.message(peer, link::Message::cursorShape, broken);
    settle();
    EXPECT_TRUE(renderers[0]->cursors.empty());
    EXPECT_FALSE(peer->closed);

    engineFakes.message(peer, link::Message::cursorShape, data);
    settle();
    EXPECT_EQ(renderers[0]->cursors, std::vector<double>{16});
}

TEST_F(Session, TheHostLearnsTheBacklightLevelAtEverySessionStartWhenItCanBeRead) {
    running();
    brightness->readable = 0.75;
    auto peer = session();
    EXPECT_EQ(peer->sentOf(link::Message::brightness), (std::vector<Bytes>{{0x02, 0xEE}}));
    endSession(peer);

    brightness->readable.reset();
    auto next = session();
    EXPECT_TRUE(next->sentOf(link::Message::brightness).empty());
}

}  // namespace
}  // namespace morvane::viewer::model::testing

// The standby state carried over to the covering, the waiting screen, the display power and the tick.

#include "tests/viewer/model/model_fakes.h"

namespace morvane::viewer::model::testing {
namespace {

using Standby = ModelFixture;

// The clock starts at 100, which puts the first tick at 100.25 and the end of the countdown at
// 160. The whole log is compared, so both the order of the calls and the absence of others are
// checked.
TEST_F(Standby, StartCoversShowsTheCountdownWakesTheDisplayAndTicks) {
    auto& model = make();
    model.start();
    EXPECT_EQ(calls.lines, (std::vector<std::string>{"power start", "fullscreen on", "screen show activate",
                                                     "display on wake"}));
    EXPECT_EQ(screen->phaseValue, Phase::waiting);
    EXPECT_EQ(screen->secondsValue, 60);
    auto timers = scheduler->repeatingTimers();
    ASSERT_EQ(timers.size(), 1u);
    EXPECT_DOUBLE_EQ(*timers[0]->interval, 0.25);
    EXPECT_DOUBLE_EQ(timers[0]->due, 100.25);
    EXPECT_DOUBLE_EQ(timers[0]->leeway, 0.02);

    // Four ticks a second, one redraw a second.
    int writes = screen->writes;
    // At 100.25 there are 59.75 seconds left and the screen still says 60, so the count rounds up.
    // The ticks at 100.5 and 100.75 change nothing either; the one at 101 leaves exactly 59 and
    // makes the single write.
    advance(0.25);
    EXPECT_EQ(screen->secondsValue, 60);
    EXPECT_EQ(screen->writes, writes);
    advance(0.75);
    EXPECT_EQ(screen->secondsValue, 59);
    EXPECT_EQ(screen->writes, writes + 1);
}

TEST_F(Standby, TheTickAtTheDeadlineTurnsStandbyOnAndEndsTheTimer) {
    auto& model = make();
    model.start();
    calls.clear();
    // Exactly 100 + 60: the tick that lands on the deadline itself must switch the phase, not the
    // one after it.
    scheduler->advanceTo(160);
    settle();
    EXPECT_EQ(model.standby().phase(), Phase::standby);
    EXPECT_EQ(screen->phaseValue, Phase::standby);
    EXPECT_EQ(screen->secondsValue, std::nullopt);
    EXPECT_EQ(calls.count("display off"), 1u);
    // The waiting screen stays up in standby; only the display goes off.
    EXPECT_FALSE(calls.has("screen hide") || calls.has("screen close"));
    EXPECT_TRUE(scheduler->repeatingTimers().empty());
}

struct Wake {
    const char* name;
    bool key;  // a key press in the application, else the screens woke
    // The display line expected in the log once the event has ended standby.
    std::string display;
};

class StandbyWake : public ModelFixture, public ::testing::WithParamInterface<Wake> {};

TEST_P(StandbyWake, EndsStandbyWithANewCountdownButOnlyDuringStandby) {
    auto& model = make();
    model.start();
    // Calls the handler the model registered with the fixture, then settles in case the model
    // reacts through a queue.
    auto wake = [&] {
        if (GetParam().key) {
            localActivity();
        } else {
            screensWake();
        }
        settle();
    };
    // Not in standby: nothing happens, the countdown runs on.
    scheduler->advanceTo(130);
    calls.clear();
    wake();
    EXPECT_TRUE(calls.lines.empty());
    // Still 30, counted from the start at 100 to 160; a restart at 130 would show 60.
    EXPECT_EQ(screen->secondsValue, 30);

    // Standby began with the tick at 160, so the event arrives one second into it and starts a
    // full countdown in place of the spent one.
    scheduler->advanceTo(161);
    calls.clear();
    wake();
    EXPECT_EQ(model.standby().phase(), Phase::waiting);
    EXPECT_EQ(screen->secondsValue, 60);
    EXPECT_EQ(calls.lines,
              (std::vector<std::string>{"fullscreen on", "screen show activate", GetParam().display}));
    EXPECT_EQ(scheduler->repeatingTimers().size(), 1u);
}

// The two events differ only in the display request: a key press asks for a wake, while screens
// that have already woken need just the on state.
INSTANTIATE_TEST_SUITE_P(Events, StandbyWake,
                         ::testing::Values(Wake{"KeyPress", true, "display on wake"},
                                           Wake{"ScreensWoke", false, "display on"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Standby, ShowDisplayRestartsTheCountdownOrBringsThePictureBack) {
    auto& model = running();
    int hides = 0;
    // Plays the part of the controls window: when the model asks it to hide, it reports itself
    // closed, as a real window would.
    model.setHideControls([&] {
        ++hides;
        model.controlsVisible(false);
    });
    scheduler->advanceTo(140);
    settle();
    EXPECT_EQ(screen->secondsValue, 20);
    // Started at 100, the countdown has 20 seconds left at 140. The checks follow without
    // settle(), so the restart must happen within the call.
    model.showDisplay();
    EXPECT_EQ(hides, 1);
    EXPECT_EQ(screen->secondsValue, 60);

    auto peer = session();
    frame(peer);
    calls.clear();
    model.showDisplay();
    EXPECT_EQ(calls.lines.back(), "renderer 1 show activate");
    // With a picture present the renderer comes forward instead of the waiting screen, and no
    // countdown or tick is left running.
    EXPECT_FALSE(calls.has("screen show activate"));
    EXPECT_EQ(screen->secondsValue, std::nullopt);
    EXPECT_TRUE(scheduler->repeatingTimers().empty());
}

TEST_F(Standby, TheControlsWindowHoldsTheCountdownAndClosingItCoversAgain) {
    auto& model = make();
    model.start();
    scheduler->advanceTo(120);
    settle();
    calls.clear();
    model.controlsVisible(true);
    EXPECT_EQ(calls.lines,
              (std::vector<std::string>{"fullscreen off", "display on wake", "pointer revealed"}));
    // Opening at 120 drops the remaining 40 seconds rather than pausing them, as the full 60 after
    // closing shows.
    EXPECT_EQ(screen->secondsValue, std::nullopt);
    EXPECT_TRUE(scheduler->repeatingTimers().empty());

    calls.clear();
    model.controlsVisible(false);
    EXPECT_EQ(calls.lines, (std::vector<std::string>{"fullscreen on", "screen show activate", "display on"}));
    // Counted from the close at 120, the new deadline is 180, so moving to 181 reaches standby.
    EXPECT_EQ(screen->secondsValue, 60);

    // Opening it in standby ends standby without a countdown; closing it re-arms one.
    scheduler->advanceTo(181);
    settle();
    ASSERT_EQ(model.standby().phase(), Phase::standby);
    model.controlsVisible(true);
    EXPECT_EQ(model.standby().phase(), Phase::waiting);
    EXPECT_EQ(screen->secondsValue, std::nullopt);
    model.controlsVisible(false);
    EXPECT_EQ(screen->secondsValue, 60);
}

// The exact lists also show that the waiting screen stays out of it: closing the window activates
// the renderer that already holds the picture.
TEST_F(Standby, TheControlsWindowWhileStreamingUncoversAndGivesThePictureBackOnClose) {
    auto& model = running();
    auto peer = session();
    frame(peer);
    calls.clear();
    model.controlsVisible(true);
    EXPECT_EQ(calls.lines,
              (std::vector<std::string>{"fullscreen off", "display on wake", "pointer revealed"}));
    calls.clear();
    model.controlsVisible(false);
    EXPECT_EQ(calls.lines,
              (std::vector<std::string>{"fullscreen on", "display on", "renderer 1 show activate"}));
}

TEST_F(Standby, ASessionWithoutAPictureStillFallsAsleepAndItsFirstPictureWakesIt) {
    auto& model = running();
    auto peer = session();
    EXPECT_EQ(screen->phaseValue, Phase::connecting);
    // The clock has not moved since the start at 100, so this reaches 160. Being connected does
    // not hold off standby; only a picture does.
    scheduler->advance(60);
    settle();
    EXPECT_EQ(model.standby().phase(), Phase::standby);
    frame(peer);
    EXPECT_EQ(model.standby().phase(), Phase::streaming);
    EXPECT_EQ(screen->phaseValue, Phase::streaming);
}

// The session is still without a picture when standby begins. Its end covers the display again,
// but with a quiet show and the display off, so nothing lights up and no new countdown starts.
TEST_F(Standby, ASessionEndDuringStandbyLeavesTheDisplayDarkWithoutACountdown) {
    auto& model = running();
    auto peer = session();
    scheduler->advance(60);
    settle();
    calls.clear();
    endSession(peer);
    EXPECT_EQ(model.standby().phase(), Phase::standby);
    EXPECT_EQ(calls.lines, (std::vector<std::string>{"renderer 1 close", "fullscreen on", "screen show quiet",
                                                     "display off"}));
    EXPECT_EQ(screen->secondsValue, std::nullopt);
    EXPECT_TRUE(scheduler->repeatingTimers().empty());
}

}  // namespace
}  // namespace morvane::viewer::model::testing

/*
 * Feeds MonitorStandby events with made-up times in seconds and checks the phase, the deadline and
 * the values derived from them. No clock runs: an event that arms the countdown is given the
 * current time, the deadline becomes that time plus 60, and the display goes to standby when
 * tick() is given a time at or past it. Single rules have tests of their own. Longer stories are
 * tables of steps that play() runs on one value, so a row builds on the state left by the rows
 * before it and cannot be moved or removed alone.
 */
#include "viewer/monitor_standby.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace morvane::viewer {
namespace {

using Phase = MonitorStandby::Phase;

// The two IDs differ, so the steps can tell an event of the current session from one of another
// session.
SessionID sessionA() {
    return SessionID(SessionID::Bytes{1});
}
SessionID sessionB() {
    return SessionID(SessionID::Bytes{2});
}

TEST(MonitorStandby, NewValueIsStopped) {
    MonitorStandby standby;
    EXPECT_EQ(standby.phase(), Phase::stopped);
    EXPECT_FALSE(standby.keepDisplayAwake());
    // A stopped value has no deadline, so the answer is none, not zero, whatever time is passed.
    EXPECT_EQ(standby.secondsRemaining(0), std::nullopt);
    EXPECT_EQ(standby, MonitorStandby());
}

TEST(MonitorStandby, StartArmsOneMinuteOnceAndTheDeadlineEndsInStandby) {
    MonitorStandby standby;
    standby.start(100);
    EXPECT_EQ(standby.phase(), Phase::waiting);
    EXPECT_EQ(standby.deadline(), 160.0);
    EXPECT_EQ(standby.secondsRemaining(100), 60);
    // A second start while running is ignored. Arming again would move the deadline to 130 + 60 =
    // 190, but it stays at 160.
    standby.start(130);
    EXPECT_EQ(standby.deadline(), 160.0);

    // The limit itself counts as reached: 159.99 still waits, 160 ends the countdown.
    standby.tick(159.99);
    EXPECT_EQ(standby.phase(), Phase::waiting);
    standby.tick(160);
    EXPECT_EQ(standby.phase(), Phase::standby);
    EXPECT_EQ(standby.deadline(), std::nullopt);
    EXPECT_FALSE(standby.keepDisplayAwake());
    EXPECT_EQ(standby.secondsRemaining(160), std::nullopt);
}

TEST(MonitorStandby, SecondsRemainingRoundUpAndStopAtZero) {
    MonitorStandby standby;
    standby.start(100);
    // A part of a second counts as a whole one: at 100.2 there are 59.8 seconds left, shown as 60,
    // and at 159.01 the last 0.99 shows as 1. At 170 the difference is -10 and the result is held
    // at 0. No tick() is sent here, so the deadline is still set even after it has passed.
    const std::vector<std::pair<double, std::int64_t>> cases = {
        {100, 60}, {100.2, 60}, {159.01, 1}, {160, 0}, {170, 0}};
    for (auto [now, seconds] : cases)
        EXPECT_EQ(standby.secondsRemaining(now), seconds) << now;
}

// One step of a scenario: what happens, then the phase and deadline expected after it.
struct Step {
    std::string name;
    std::function<void(MonitorStandby&)> event;
    Phase phase;
    std::optional<double> deadline;
};

// Runs the steps in order on one fresh value and checks it after each one. The step name is
// printed on failure, since the line number is the same for all rows.
void play(const std::vector<Step>& steps) {
    MonitorStandby standby;
    for (const auto& step : steps) {
        step.event(standby);
        EXPECT_EQ(standby.phase(), step.phase) << step.name;
        EXPECT_EQ(standby.deadline(), step.deadline) << step.name;
        // The display is kept awake while waiting, connecting and streaming, with or without a
        // deadline. The rows therefore need no column for it.
        EXPECT_EQ(standby.keepDisplayAwake(), step.phase != Phase::stopped && step.phase != Phase::standby)
            << step.name;
        // Asks only whether a countdown exists, so the time passed does not matter.
        EXPECT_EQ(standby.secondsRemaining(0).has_value(), step.deadline.has_value()) << step.name;
    }
}

TEST(MonitorStandby, SessionTransitions) {
    // Events count only for the current session. A arms 10 + 60 = 70, its repeated connect at 20
    // does not move that, and B's picture and disconnect are ignored. A's picture removes the
    // deadline, so even a tick at 1000 leaves the stream on. When B connects at 40 it takes A's
    // place and needs a picture of its own before 100.
    play({
        {"start", [](auto& s) { s.start(0); }, Phase::waiting, 60},
        {"connect A", [](auto& s) { s.connected(sessionA(), 10); }, Phase::connecting, 70},
        {"connect A again", [](auto& s) { s.connected(sessionA(), 20); }, Phase::connecting, 70},
        {"picture of B", [](auto& s) { s.receivedPicture(sessionB()); }, Phase::connecting, 70},
        {"B disconnects", [](auto& s) { s.disconnected(sessionB(), 25); }, Phase::connecting, 70},
        {"picture of A", [](auto& s) { s.receivedPicture(sessionA()); }, Phase::streaming, std::nullopt},
        {"tick while streaming", [](auto& s) { s.tick(1000); }, Phase::streaming, std::nullopt},
        {"show display", [](auto& s) { s.showDisplay(30); }, Phase::streaming, std::nullopt},
        {"connect B clears the picture", [](auto& s) { s.connected(sessionB(), 40); }, Phase::connecting,
         100},
        {"B disconnects", [](auto& s) { s.disconnected(sessionB(), 50); }, Phase::waiting, 110},
        {"stop", [](auto& s) { s.stop(); }, Phase::stopped, std::nullopt},
        {"connect while stopped", [](auto& s) { s.connected(sessionA(), 60); }, Phase::stopped, std::nullopt},
    });
}

TEST(MonitorStandby, StandbyTransitions) {
    // Standby does not forget the session. A's late picture goes straight to streaming, and
    // showing the display at 400 returns to connecting, not waiting, because A is still there. A
    // disconnect alone leaves the screen dark. Waking the screens arms a countdown only out of
    // standby, while showing the display also restarts a running one: at 220 the deadline moves
    // from 260 to 280.
    play({
        {"start", [](auto& s) { s.start(0); }, Phase::waiting, 60},
        {"connect A", [](auto& s) { s.connected(sessionA(), 0); }, Phase::connecting, 60},
        {"no picture in time", [](auto& s) { s.tick(60); }, Phase::standby, std::nullopt},
        {"late first picture", [](auto& s) { s.receivedPicture(sessionA()); }, Phase::streaming,
         std::nullopt},
        {"A disconnects", [](auto& s) { s.disconnected(sessionA(), 70); }, Phase::waiting, 130},
        {"connect B", [](auto& s) { s.connected(sessionB(), 80); }, Phase::connecting, 140},
        {"countdown ends", [](auto& s) { s.tick(140); }, Phase::standby, std::nullopt},
        {"B disconnects in standby", [](auto& s) { s.disconnected(sessionB(), 150); }, Phase::standby,
         std::nullopt},
        {"screens wake", [](auto& s) { s.screenWoke(200); }, Phase::waiting, 260},
        {"wake while awake does not restart", [](auto& s) { s.screenWoke(210); }, Phase::waiting, 260},
        {"show display restarts", [](auto& s) { s.showDisplay(220); }, Phase::waiting, 280},
        {"countdown ends", [](auto& s) { s.tick(281); }, Phase::standby, std::nullopt},
        {"connect A wakes", [](auto& s) { s.connected(sessionA(), 300); }, Phase::connecting, 360},
        {"countdown ends", [](auto& s) { s.tick(360); }, Phase::standby, std::nullopt},
        {"show display with a session", [](auto& s) { s.showDisplay(400); }, Phase::connecting, 460},
    });
}

TEST(MonitorStandby, ControlsWindowHoldsTheCountdown) {
    // While the controls are open there is no deadline, in waiting and connecting alike, and
    // closing them at 10 arms a full minute, up to 70. The flag is kept even when set before the
    // start. Closing twice does not arm twice, and opening the controls ends standby. While
    // streaming there is no countdown to hold, so opening and closing them changes nothing.
    play({
        {"controls before start", [](auto& s) { s.setControlsVisible(true, 0); }, Phase::stopped,
         std::nullopt},
        {"start with controls open", [](auto& s) { s.start(0); }, Phase::waiting, std::nullopt},
        {"controls closed", [](auto& s) { s.setControlsVisible(false, 10); }, Phase::waiting, 70},
        {"closed again changes nothing", [](auto& s) { s.setControlsVisible(false, 20); }, Phase::waiting,
         70},
        {"countdown ends", [](auto& s) { s.tick(70); }, Phase::standby, std::nullopt},
        {"controls wake the display", [](auto& s) { s.setControlsVisible(true, 80); }, Phase::waiting,
         std::nullopt},
        {"connect A while open", [](auto& s) { s.connected(sessionA(), 90); }, Phase::connecting,
         std::nullopt},
        {"A disconnects while open", [](auto& s) { s.disconnected(sessionA(), 95); }, Phase::waiting,
         std::nullopt},
        {"controls closed", [](auto& s) { s.setControlsVisible(false, 100); }, Phase::waiting, 160},
        {"connect B", [](auto& s) { s.connected(sessionB(), 110); }, Phase::connecting, 170},
        {"picture of B", [](auto& s) { s.receivedPicture(sessionB()); }, Phase::streaming, std::nullopt},
        {"controls open while streaming", [](auto& s) { s.setControlsVisible(true, 120); }, Phase::streaming,
         std::nullopt},
        {"controls closed while streaming", [](auto& s) { s.setControlsVisible(false, 130); },
         Phase::streaming, std::nullopt},
    });
}

TEST(MonitorStandby, StopClearsTheControlsFlagToo) {
    MonitorStandby standby;
    // Set before the start, so that stop() has both a running phase and an open controls window to
    // clear. A flag left behind would keep the next start from arming its countdown.
    standby.setControlsVisible(true, 0);
    standby.start(0);
    standby.stop();
    EXPECT_FALSE(standby.controlsVisible());
    EXPECT_EQ(standby, MonitorStandby());
}

TEST(MonitorStandby, EqualityComparesTheDeadline) {
    MonitorStandby first;
    first.start(100);
    MonitorStandby second;
    second.start(100);
    EXPECT_EQ(first, second);
    second.showDisplay(110);  // only the deadline moves: 170 versus 160
    EXPECT_NE(first, second);
    // Showing the display again with the earlier time sets the deadline back to 100 + 60 = 160. It
    // follows the time given, even backwards, so both values are equal again.
    second.showDisplay(100);
    EXPECT_EQ(first, second);
}

}  // namespace
}  // namespace morvane::viewer

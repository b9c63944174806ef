/*
 * Runs MonitorPower against in-memory fakes of the backlight, the power services and the defaults,
 * so a test decides itself when a lock probe answers or a display sleep ends. The fixture builds
 * the object from those fakes and collects the reported texts. A typical test starts it, asks for
 * the display or gives it up with setDisplayAwake, delivers a result with answerProbe or endSleep,
 * and then checks held assertions, backlight level, stored brightness and reports. Requests before
 * start are ignored, so start comes first, and a fake's failure setting has to be in place before
 * the call it is meant to affect.
 */
#include "viewer/model/monitor_power.h"
#include "viewer/model/monitor_brightness.h"

#include "tests/viewer/model/power_fakes.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace morvane::viewer::model {
namespace {

using platform::power::AssertionType;
using platform::power::ScreenLock;
using testing::FakeBacklight;
using testing::FakePowerServices;
using testing::MemoryDefaults;

constexpr const char* locksText =
    "The iMac asks for a password after its display sleeps, so the waiting screen is only dimmed and still "
    "glows slightly. Turn off that password in your desktop’s screen-lock settings to let the screen switch "
    "off fully.";
constexpr const char* dimFailedText =
    "Could not turn down the iMac's backlight. The waiting screen stays black.";
constexpr const char* sleepFailedText =
    "The system could not put the display to sleep. The waiting screen is black; listening continues.";

class MonitorPowerTest : public ::testing::Test {
  protected:
    // Kept apart from the fixture's construction so that a test can first seed defaults or change
    // the backlight, as the saved-level tests do.
    void make() {
        power = MonitorPower::create(std::make_shared<MonitorBrightness>(backlight), services, defaults);
        power->setReport([this](const std::string& text) { reports.push_back(text); });
    }
    // Started with the display wanted and woken, as the model does at start.
    void startShowing() {
        make();
        power->start();
        // Has to follow start, because the same call on an object that is not running takes no
        // assertion.
        power->setDisplayAwake(true, true);
    }
    // A count and not a yes or no, so that an assertion taken twice shows up as 2.
    std::size_t displayHeld() const { return services->heldOf(AssertionType::preventUserIdleDisplaySleep); }
    std::size_t systemHeld() const { return services->heldOf(AssertionType::preventUserIdleSystemSleep); }

    std::shared_ptr<FakeBacklight> backlight = std::make_shared<FakeBacklight>();
    std::shared_ptr<FakePowerServices> services = std::make_shared<FakePowerServices>();
    std::shared_ptr<MemoryDefaults> defaults = std::make_shared<MemoryDefaults>();
    // Held by shared_ptr so that a test can drop the last reference while a probe is pending and
    // see through a weak_ptr that the object is gone.
    std::shared_ptr<MonitorPower> power;
    std::vector<std::string> reports;
};

// Covers the three assertions (system, display, wake) and the activity over one run, and shows
// that stop leaves the object ready for another start.
TEST_F(MonitorPowerTest, StartTwiceHoldsOneSystemAssertionAndStopReleasesEverything) {
    make();
    power->setDisplayAwake(true, true);  // ignored before start
    EXPECT_EQ(services->held.size(), 0u);
    power->start();
    power->start();
    EXPECT_EQ(systemHeld(), 1u);
    EXPECT_EQ(services->activitiesBegun, 1);
    power->setDisplayAwake(true, true);
    EXPECT_EQ(displayHeld(), 1u);
    EXPECT_NE(power->wakeAssertion(), 0u);

    power->stop();
    EXPECT_TRUE(services->held.empty());
    EXPECT_EQ(services->activitiesEnded, 1);
    EXPECT_FALSE(power->hasActivity());
    EXPECT_EQ(power->systemAssertion(), 0u);
    EXPECT_EQ(power->displayAssertion(), 0u);
    EXPECT_EQ(power->wakeAssertion(), 0u);
    EXPECT_TRUE(reports.empty());

    power->start();  // a new run after stop
    EXPECT_EQ(systemHeld(), 1u);
    EXPECT_EQ(services->activitiesBegun, 2);
}

TEST_F(MonitorPowerTest, RepeatedRequestsTakeNoSecondAssertion) {
    startShowing();
    // startShowing has already declared activity, so the test compares against this number and not
    // against zero.
    int declared = services->declarations;
    power->setDisplayAwake(true, false);  // unchanged, no wake asked
    EXPECT_EQ(services->declarations, declared);
    // The second argument asks for a wake even when the display is already wanted: it adds one
    // declaration but leaves the single display assertion alone.
    power->setDisplayAwake(true, true);  // unchanged, wake asked
    EXPECT_EQ(services->declarations, declared + 1);
    EXPECT_EQ(displayHeld(), 1u);

    power->setDisplayAwake(false, false);
    power->setDisplayAwake(false, false);  // a repeated false does nothing
    // One probe and one write belong to the first false; the write is the dimming. A second
    // dimming would also risk saving the dimmed level as the one to restore.
    EXPECT_EQ(services->probesStarted, 1);
    EXPECT_EQ(backlight->writes.size(), 1u);
}

// The standby outcomes: keep-awake, the probe's answer and whether the backlight reads.
struct StandbyCase {
    bool keepAwake;
    std::optional<ScreenLock> probe;  // none: the probe cannot start
    // When false the backlight gives no level, so there is nothing to save and the screen is not
    // dimmed.
    bool readable;
    bool dimmed;
    // True when the display has to stay on: the screen locks, or the probe could not start and so
    // gave no answer.
    bool displayHeldAfter;
    bool slept;
    std::vector<std::string> reports;
};

class StandbyTable : public MonitorPowerTest, public ::testing::WithParamInterface<StandbyCase> {};

// Enters standby once for each row, checks the outcome, then leaves standby and expects the same
// end state whatever the row was: display held, level at 0.8, nothing saved.
TEST_P(StandbyTable, StandbyAndLeavingIt) {
    const StandbyCase& c = GetParam();
    // The choice, the readable flag and the probe setting are all in place before startShowing, so
    // the whole run sees them.
    defaults->values[MonitorPower::keepAwakeKey] = c.keepAwake ? "true" : "false";
    backlight->readable = c.readable;
    services->probeStarts = c.probe.has_value();
    startShowing();

    power->setDisplayAwake(false, false);
    EXPECT_EQ(power->wakeAssertion(), 0u);
    // Only a probe that started can be answered. With keep-awake off none is started, and the
    // third row's probe fails to start, so nothing is pending in either case.
    if (c.keepAwake && c.probe) {
        ASSERT_EQ(services->pendingProbes.size(), 1u);
        services->answerProbe(*c.probe);
    }
    // Counts attempts: the row whose probe cannot start still expects 1.
    EXPECT_EQ(services->probesStarted, c.keepAwake ? 1 : 0);
    // The level to return to is kept twice, in the object and in the defaults, and both must
    // agree. The stored copy is what a later start can restore from.
    EXPECT_EQ(power->dimmedFrom().has_value(), c.dimmed);
    EXPECT_EQ(defaults->values.count(MonitorPower::brightnessKey), c.dimmed ? 1u : 0u);
    EXPECT_EQ(backlight->current, c.dimmed ? std::optional<double>(0) : std::optional<double>(0.8));
    EXPECT_EQ(displayHeld(), c.displayHeldAfter ? 1u : 0u);
    EXPECT_EQ(services->sleepsStarted, c.slept ? 1 : 0);
    EXPECT_EQ(systemHeld(), 1u);  // the machine itself never idles to sleep
    EXPECT_EQ(reports, c.reports);

    // Ends the sleep with status 0 before the display is wanted again. A sleep that ends while the
    // display is wanted brings a wake of its own, which would disturb the count below.
    if (c.slept) services->endSleep(0);
    int declared = services->declarations;
    // No wake is asked for, yet one declaration is expected: going from unwanted to wanted wakes
    // the display by itself, unlike the unchanged request in
    // RepeatedRequestsTakeNoSecondAssertion.
    power->setDisplayAwake(true, false);
    EXPECT_EQ(displayHeld(), 1u);
    EXPECT_FLOAT_EQ(*backlight->current, 0.8f);
    EXPECT_FALSE(power->dimmedFrom());
    EXPECT_EQ(defaults->values.count(MonitorPower::brightnessKey), 0u);
    EXPECT_EQ(services->declarations, declared + 1);
    EXPECT_EQ(reports, c.reports);
}

// In the second row the screen locks: the level goes from 0.8 to 0, the display assertion stays,
// no sleep starts and locksText is reported once. In the first row the probe says off, so the
// assertion is released and the display sleeps although it was dimmed while the answer was
// awaited. With keep-awake off the display sleeps at once, with no probe and no dimming.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, StandbyTable,
    ::testing::Values(StandbyCase{true, ScreenLock::off, true, true, false, true, {}},
                      StandbyCase{true, ScreenLock::locks, true, true, true, false, {locksText}},
                      StandbyCase{true, std::nullopt, true, true, true, false, {}},
                      StandbyCase{true, ScreenLock::off, false, false, false, true, {}},
                      StandbyCase{true, ScreenLock::locks, false, false, true, false, {locksText}},
                      StandbyCase{false, std::nullopt, true, false, false, true, {}},
                      StandbyCase{false, std::nullopt, false, false, false, true, {}}));

TEST_F(MonitorPowerTest, DisplayWantedWhileSleepRunsWakesWhenItEnds) {
    defaults->values[MonitorPower::keepAwakeKey] = "false";
    startShowing();
    power->setDisplayAwake(false, false);
    ASSERT_TRUE(power->displaySleepRunning());
    // The running sleep request is not taken back here; what happens at its end depends on whether
    // the display is wanted by then.
    power->setDisplayAwake(true, false);
    power->setDisplayAwake(false, false);  // standby again while the first request runs: no second one
    EXPECT_EQ(services->sleepsStarted, 1);
    power->setDisplayAwake(true, false);
    // Taken after the last request, so the one further declaration can only come from the end of
    // the sleep.
    int declared = services->declarations;
    services->endSleep(1);  // a failure no longer matters: the display is wanted
    EXPECT_FALSE(power->displaySleepRunning());
    EXPECT_EQ(services->declarations, declared + 1);
    EXPECT_TRUE(reports.empty());
}

TEST_F(MonitorPowerTest, DisplaySleepFailures) {
    defaults->values[MonitorPower::keepAwakeKey] = "false";
    startShowing();
    power->setDisplayAwake(false, false);
    // Any end status other than 0 counts as a failure while the display is still unwanted; 3
    // stands for such a status.
    services->endSleep(3);
    EXPECT_EQ(reports, std::vector<std::string>{sleepFailedText});

    reports.clear();
    // From here the request fails to start at all. That gives a different text, which carries the
    // reason, and leaves no sleep marked as running.
    services->sleepStarts = false;
    power->setDisplayAwake(true, false);
    power->setDisplayAwake(false, false);
    EXPECT_EQ(reports,
              std::vector<std::string>{"Could not sleep the display: the display has no power control"});
    EXPECT_FALSE(power->displaySleepRunning());
}

TEST_F(MonitorPowerTest, StopEndsARunningSleepWhoseEndThenChangesNothing) {
    defaults->values[MonitorPower::keepAwakeKey] = "false";
    startShowing();
    power->setDisplayAwake(false, false);
    power->stop();
    EXPECT_TRUE(services->sleepers.front()->terminated);
    int declared = services->declarations;
    // The ended request still reports its end after stop. It must neither wake the display nor
    // report the nonzero status, since the run it belonged to is over.
    services->endSleep(15);
    EXPECT_EQ(services->declarations, declared);
    EXPECT_TRUE(reports.empty());
}

// Goes through three ways a probe's answer can come too late: the display is wanted again,
// keep-awake is turned off, or the object itself is gone.
TEST_F(MonitorPowerTest, LateProbeAnswersAreIgnored) {
    startShowing();
    power->setDisplayAwake(false, false);
    power->setDisplayAwake(true, false);  // wanted again before the answer
    services->answerProbe(ScreenLock::off);
    EXPECT_EQ(services->sleepsStarted, 0);
    EXPECT_EQ(displayHeld(), 1u);

    power->setDisplayAwake(false, false);
    // With keep-awake off the answer no longer matters, so the sleep starts without waiting for
    // it. The locks answer that follows must not bring the password notice.
    power->setKeepAwake(false);  // sleeps at once
    EXPECT_EQ(services->sleepsStarted, 1);
    services->answerProbe(ScreenLock::locks);
    EXPECT_TRUE(reports.empty());

    // Shows that the pending probe does not keep the object alive: reset drops the last reference,
    // and the answer then has to cope with a missing owner.
    std::weak_ptr<MonitorPower> weak = power;
    power->setKeepAwake(true);
    power->setDisplayAwake(true, false);
    power->setDisplayAwake(false, false);
    power.reset();  // released while the probe runs: its answer ends silently
    EXPECT_TRUE(weak.expired());
    services->answerProbe(ScreenLock::off);
    EXPECT_EQ(services->sleepsStarted, 1);
}

TEST_F(MonitorPowerTest, KeepAwakeOffDuringDimmedStandbyRestoresAndSleeps) {
    startShowing();
    power->setDisplayAwake(false, false);
    services->answerProbe(ScreenLock::locks);
    ASSERT_EQ(*backlight->current, 0);
    // Turning the choice off ends the dimming first, because the saved level has to be back before
    // the display sleeps; otherwise the next wake could show a dark screen.
    power->setKeepAwake(false);
    EXPECT_EQ(defaults->values[MonitorPower::keepAwakeKey], "false");
    EXPECT_FLOAT_EQ(*backlight->current, 0.8f);
    EXPECT_EQ(defaults->values.count(MonitorPower::brightnessKey), 0u);
    EXPECT_EQ(displayHeld(), 0u);
    EXPECT_EQ(services->sleepsStarted, 1);

    power->setKeepAwake(true);  // on during standby changes nothing at once
    EXPECT_EQ(defaults->values[MonitorPower::keepAwakeKey], "true");
    // The two writes are the dimming to 0 and the return to 0.8; turning keep-awake on adds no
    // third.
    EXPECT_EQ(backlight->writes.size(), 2u);
}

TEST_F(MonitorPowerTest, SavedLevelRestoredAtStartAndStop) {
    // A stored level together with a backlight at 0 is the state left by a run that ended while
    // dimmed. 0.625 is exact in binary, so the checks can compare it without a tolerance.
    defaults->values[MonitorPower::brightnessKey] = "0.625";
    backlight->current = 0;
    make();
    power->start();
    EXPECT_EQ(backlight->current, 0.625);
    EXPECT_EQ(defaults->values.count(MonitorPower::brightnessKey), 0u);

    power->setDisplayAwake(true, true);
    power->setDisplayAwake(false, false);
    // Dimming does not wait for the probe: the level is already saved although no answer was
    // given, and stop has to undo it.
    EXPECT_EQ(defaults->values[MonitorPower::brightnessKey], "0.625");
    power->stop();
    EXPECT_EQ(backlight->current, 0.625);
    EXPECT_EQ(defaults->values.count(MonitorPower::brightnessKey), 0u);
}

// Text that cannot be read as a number gives no level, so start neither writes to the backlight
// nor removes the entry.
TEST_F(MonitorPowerTest, SavedTextThatIsNoNumberIsLeftAlone) {
    defaults->values[MonitorPower::brightnessKey] = "bright";
    make();
    power->start();
    EXPECT_TRUE(backlight->writes.empty());
    EXPECT_EQ(defaults->values[MonitorPower::brightnessKey], "bright");
}

TEST_F(MonitorPowerTest, FailedRestoreKeepsTheLevelForTheNextTry) {
    startShowing();
    power->setDisplayAwake(false, false);
    services->answerProbe(ScreenLock::locks);
    reports.clear();
    // From here each write is refused, so the backlight stays at 0 while 0.8 is still owed.
    backlight->writable = false;

    power->setDisplayAwake(true, false);
    EXPECT_EQ(power->dimmedFrom(), 0.8);
    EXPECT_EQ(defaults->values[MonitorPower::brightnessKey], "0.8");
    // The backlight now reads 0. Because a level is already held, this standby keeps 0.8 and does
    // not save the current reading, which would lose the user's level for good.
    power->setDisplayAwake(false, false);  // the next standby must not save 0 as the level
    EXPECT_EQ(defaults->values[MonitorPower::brightnessKey], "0.8");
    power->stop();
    EXPECT_EQ(defaults->values[MonitorPower::brightnessKey], "0.8");

    power->start();  // still refused: kept for the wake that follows
    EXPECT_EQ(power->dimmedFrom(), 0.8);
    backlight->writable = true;
    power->setDisplayAwake(true, true);
    EXPECT_FLOAT_EQ(*backlight->current, 0.8f);
    EXPECT_FALSE(power->dimmedFrom());
    EXPECT_EQ(defaults->values.count(MonitorPower::brightnessKey), 0u);
    // A refused restore is silent, and so is a standby that begins while the level is still held;
    // only a first dimming that fails is reported.
    EXPECT_TRUE(reports.empty());
}

TEST_F(MonitorPowerTest, DimThatFailsIsReportedAndKeepsTheSavedLevel) {
    startShowing();
    backlight->writable = false;
    power->setDisplayAwake(false, false);
    EXPECT_EQ(reports, std::vector<std::string>{dimFailedText});
    // The level stays saved although the write failed, and the probe is started all the same, so
    // standby goes on with a screen that is black but not dimmed.
    EXPECT_EQ(power->dimmedFrom(), 0.8);
    EXPECT_EQ(defaults->values[MonitorPower::brightnessKey], "0.8");
    EXPECT_EQ(services->probesStarted, 1);
}

TEST_F(MonitorPowerTest, PowerErrorsAreReportedWithTheirCode) {
    services->systemResult = -ENOENT;
    services->displayResult = -EACCES;
    // One wake may try the declaration twice. Both tries fail here, and that gives a single
    // report.
    services->activityResults = {-ETIMEDOUT, -ETIMEDOUT};
    startShowing();
    EXPECT_EQ(reports, (std::vector<std::string>{"Could not keep the Mac or display awake (power error -2).",
                                                 "Could not keep the Mac or display awake (power error -13).",
                                                 "Could not wake the display (power error -110)."}));
    EXPECT_EQ(power->wakeAssertion(), 0u);

    reports.clear();
    services->displayResult = 0;
    services->activityResults = {-ETIMEDOUT};  // a second declaration that works is no failure
    power->setDisplayAwake(true, true);
    EXPECT_TRUE(reports.empty());
    EXPECT_NE(power->wakeAssertion(), 0u);
    // Two failed tries from the start, then one that failed and one that worked.
    EXPECT_EQ(services->declarations, 4);
    EXPECT_EQ(displayHeld(), 1u);
}

TEST_F(MonitorPowerTest, ReportThatStopsItsOwner) {
    startShowing();
    backlight->writable = false;
    // The handler stops the object and replaces itself while setDisplayAwake is still running, so
    // the caller must not rely on its state or on the stored handler being unchanged after a
    // report.
    power->setReport([this](const std::string&) {
        power->stop();
        power->setReport(nullptr);
    });
    power->setDisplayAwake(false, false);
    EXPECT_FALSE(power->running());
    services->answerProbe(ScreenLock::off);  // the answer finds it stopped
    EXPECT_EQ(services->sleepsStarted, 0);
}

TEST(MonitorPowerKeepAwake, StoredTextReadsAsTheSwitch) {
    struct Case {
        std::optional<std::string> text;
        bool on;
    };
    // Only the exact texts "false" and "0" turn the switch off. A missing, empty or unknown text,
    // or one in other letter case such as "FALSE", leaves it on.
    for (const Case& c : {Case{std::nullopt, true}, Case{"true", true}, Case{"1", true}, Case{"false", false},
                          Case{"0", false}, Case{"no", true}, Case{"", true}, Case{"FALSE", true}})
        EXPECT_EQ(MonitorPower::keepAwakeFromText(c.text), c.on) << c.text.value_or("(none)");
}

}  // namespace
}  // namespace morvane::viewer::model

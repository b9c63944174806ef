/*
 * Runs MonitorPower over the real SystemPowerServices, with mock logind and screen saver services
 * on a private D-Bus and the X server named by DISPLAY; only the backlight and the defaults are
 * fakes. A test starts the mocks it needs, then calls make, since the services connect there, and
 * reads the result from the calls and inhibitors the mocks recorded and from the reported texts.
 * Probe answers come from a real process through the main queue, so a test that needs one has to
 * run that queue until the report arrives.
 */
#include "viewer/model/monitor_power.h"
#include "viewer/model/system_power.h"

#include "platform/dispatch/main_queue.h"
#include "platform/power/system_power_services.h"
#include "tests/platform/power/mock_services.h"
#include "tests/viewer/model/power_fakes.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace morvane::viewer::model {
namespace {

using morvane::testing::logindName;
using morvane::testing::MockServices;
using morvane::testing::screenSaverName;
using morvane::testing::screenSaverPath;
using platform::power::PowerServiceOptions;
using platform::power::SystemPowerServices;

class MonitorPowerSystemTest : public ::testing::Test {
  protected:
    // Without withX the options name no X display, so what depends on the X server fails while the
    // D-Bus services still work.
    void make(QDBusConnection system, QDBusConnection session, bool withX = true) {
        PowerServiceOptions options;
        if (withX) options.xDisplay = std::getenv("DISPLAY");
        options.lockProbe = probe;
        services = SystemPowerServices::create(main, std::move(system), std::move(session), options);
        power = MonitorPower::create(std::make_shared<MonitorBrightness>(backlight), services, defaults);
        power->setReport([this](const std::string& text) { reports.push_back(text); });
    }
    // Both connections go to the same private bus, where the mocks for the system service and the
    // session service live side by side.
    void make() { make(mocks.connect(), mocks.connect()); }
    std::size_t screenSaverCalls(const char* method) {
        return mocks.callsOf(screenSaverName, screenSaverPath, method).size();
    }

    std::shared_ptr<platform::dispatch::LoopMainQueue> main = platform::dispatch::LoopMainQueue::create();
    MockServices mocks;
    // The command's output is the lock answer: "true" means the screen locks, "false" that it does
    // not. A test that wants the other answer changes this before make, which puts it into the
    // options.
    platform::process::FixedCommand probe{"/usr/bin/echo", {"true"}};
    std::shared_ptr<testing::FakeBacklight> backlight = std::make_shared<testing::FakeBacklight>();
    std::shared_ptr<testing::MemoryDefaults> defaults = std::make_shared<testing::MemoryDefaults>();
    std::shared_ptr<SystemPowerServices> services;
    std::shared_ptr<MonitorPower> power;
    std::vector<std::string> reports;
};

TEST_F(MonitorPowerSystemTest, OneInhibitorPerRunAndNothingLeftAfterStop) {
    mocks.startLogind();
    mocks.startScreenSaver();
    make();
    power->start();
    power->start();
    // The second start must not add an inhibitor. The expected one has logind's fields in order:
    // what, who, why and mode.
    EXPECT_EQ(mocks.inhibitorsWhenCount(1),
              (std::vector<QStringList>{{"idle", "Morvane", "Morvane is listening for your Mac", "block"}}));
    power->setDisplayAwake(true, true);
    EXPECT_EQ(screenSaverCalls("Inhibit"), 1u);
    EXPECT_EQ(screenSaverCalls("SimulateUserActivity"), 1u);

    power->stop();
    // The inhibitor goes away when its descriptor is closed, which logind notices a little later,
    // so the check waits for the count to reach 0.
    EXPECT_TRUE(mocks.inhibitorsWhenCount(0).empty());
    EXPECT_EQ(screenSaverCalls("UnInhibit"), 1u);
    EXPECT_TRUE(reports.empty());
}

TEST_F(MonitorPowerSystemTest, DisplayAssertionFollowsStandby) {
    mocks.startLogind();
    mocks.startScreenSaver();
    make();
    power->start();
    power->setDisplayAwake(true, true);

    // Keep-awake on and a screen that locks: dimmed, the display assertion kept, the notice.
    power->setDisplayAwake(false, false);
    // The answer arrives only while the queue runs, and the notice is the first report in this
    // test, so any report ends the wait. The ten seconds are an upper limit.
    ASSERT_TRUE(main->runUntil([&] { return !reports.empty(); }, std::chrono::seconds(10)));
    // rfind with position 0 matches only at the start of the text, so this checks the beginning of
    // the notice.
    EXPECT_EQ(reports.front().rfind("The iMac asks for a password after its display sleeps", 0), 0u);
    EXPECT_EQ(backlight->current, 0);
    EXPECT_EQ(screenSaverCalls("UnInhibit"), 0u);

    // Keep-awake off during that standby: the level back, the assertion released, display sleep
    // tried, which Xvfb cannot do (no DPMS).
    reports.clear();
    // No queue has to run here: restoring, releasing and the failed sleep request all happen
    // within the call.
    power->setKeepAwake(false);
    EXPECT_EQ(backlight->current, 0.8);
    EXPECT_EQ(screenSaverCalls("UnInhibit"), 1u);
    EXPECT_EQ(reports,
              std::vector<std::string>{
                  "Could not sleep the display: The X server offers no display power control (DPMS)."});

    // Wanted again: a new display assertion and a wake.
    power->setDisplayAwake(true, false);
    EXPECT_EQ(screenSaverCalls("Inhibit"), 2u);
    EXPECT_EQ(screenSaverCalls("SimulateUserActivity"), 2u);
    // Standby and wake touch only the display assertion; the inhibitor taken at start is still the
    // same single one.
    EXPECT_EQ(mocks.inhibitors().size(), 1u);  // the system assertion throughout
}

TEST_F(MonitorPowerSystemTest, AnUnlockedScreenGoesToSleep) {
    probe = {"/usr/bin/echo", {"false"}};
    mocks.startScreenSaver();
    make();
    power->start();
    power->setDisplayAwake(true, true);
    // Start has already reported the missing service. Without clearing that, the wait below would
    // end at once, before the probe has answered.
    reports.clear();  // logind is missing here
    power->setDisplayAwake(false, false);
    ASSERT_TRUE(main->runUntil([&] { return !reports.empty(); }, std::chrono::seconds(10)));
    // The assertion is released before the sleep is tried and is not taken back when the sleep
    // fails.
    EXPECT_EQ(screenSaverCalls("UnInhibit"), 1u);
    EXPECT_EQ(reports,
              std::vector<std::string>{
                  "Could not sleep the display: The X server offers no display power control (DPMS)."});
}

TEST_F(MonitorPowerSystemTest, ServicesKilledMidRunOrNoBusGiveTheReports) {
    mocks.startLogind();
    pid_t screenSaver = mocks.startScreenSaver();
    make(mocks.connect(), mocks.connect(), false);
    power->start();
    power->setDisplayAwake(true, true);
    // The display assertion still works through the screen saver, so the wake is the only thing
    // reported.
    EXPECT_EQ(reports, std::vector<std::string>{"Could not wake the display (power error -2)."});  // no X

    reports.clear();
    mocks.bus().stopMock(mocks.logind(), true);
    mocks.bus().stopMock(screenSaver, true);
    // Waits until both names have left the bus, so that the next start finds no owner and fails
    // with -2 at once.
    ASSERT_TRUE(mocks.waitForName(logindName, false));
    ASSERT_TRUE(mocks.waitForName(screenSaverName, false));
    // Releases assertions whose services are already gone; this must give no report of its own, as
    // the list below shows.
    power->stop();
    power->start();
    power->setDisplayAwake(true, false);
    // In call order: the system assertion from start, then the display assertion and the wake from
    // setDisplayAwake.
    EXPECT_EQ(reports, (std::vector<std::string>{"Could not keep the Mac or display awake (power error -2).",
                                                 "Could not keep the Mac or display awake (power error -2).",
                                                 "Could not wake the display (power error -2)."}));

    reports.clear();
    QDBusConnection nowhere =
        QDBusConnection::connectToBus(QString("unix:path=/nonexistent/bus"), "morvane-none");
    // The same test goes on with a new stack whose bus connections never opened, this time with
    // the X server.
    make(nowhere, nowhere);
    power->start();
    power->setDisplayAwake(true, true);
    // Only the system assertion depends on D-Bus alone. The display assertion and the wake succeed
    // through X, so neither is reported.
    EXPECT_EQ(reports, std::vector<std::string>{"Could not keep the Mac or display awake (power error -2)."});
    EXPECT_NE(power->displayAssertion(), 0u);  // the X server's suspension alone holds it
    QDBusConnection::disconnectFromBus("morvane-none");
}

TEST_F(MonitorPowerSystemTest, HungLogindIsReportedAsATimeOutOnce) {
    mocks.startLogind();
    // A paused service keeps its bus name but does not answer, so the call runs into its time
    // limit (-110) instead of failing for a missing name (-2).
    mocks.bus().pauseMock(mocks.logind(), true);
    make();
    power->start();
    EXPECT_EQ(reports,
              std::vector<std::string>{"Could not keep the Mac or display awake (power error -110)."});
    power->stop();
    power->start();
    // The second start fails with -2 although the service is still paused: after one time-out it
    // is treated as absent, so the caller does not wait out the limit again.
    EXPECT_EQ(reports.back(), "Could not keep the Mac or display awake (power error -2).");
    mocks.bus().pauseMock(mocks.logind(), false);
}

// The stack the application makes, over the session's own buses (here the private one).
TEST_F(MonitorPowerSystemTest, SystemPowerOverTheSessionBuses) {
    mocks.startLogind();
    mocks.startScreenSaver();
    // Qt takes the addresses of the system and session buses from these variables when it first
    // connects, so they are set before makeSystemPower.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", mocks.bus().address().c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", mocks.bus().address().c_str(), 1);
    SystemPower made = makeSystemPower(main, defaults);
    power = MonitorPower::create(made.brightness, made.services, made.defaults);
    power->setReport([this](const std::string& text) { reports.push_back(text); });
    power->start();
    power->setDisplayAwake(true, true);
    EXPECT_EQ(mocks.inhibitorsWhenCount(1).size(), 1u);
    EXPECT_EQ(screenSaverCalls("Inhibit"), 1u);
    // The watcher is started and stopped on its own; power's start and stop do not do it.
    made.wakeWatcher->start();
    EXPECT_TRUE(made.wakeWatcher->watchesX());
    EXPECT_TRUE(made.wakeWatcher->watchesLogind());
    made.wakeWatcher->stop();
    power->stop();
    EXPECT_TRUE(mocks.inhibitorsWhenCount(0).empty());
    EXPECT_TRUE(reports.empty());
}

}  // namespace
}  // namespace morvane::viewer::model

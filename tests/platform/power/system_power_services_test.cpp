/*
 * Runs SystemPowerServices against mock D-Bus services and the X server named by DISPLAY. The
 * fixture supplies a main queue and a private bus, and make() builds the services with or without
 * X. The tests create and release assertions and compare the result with what the mocks recorded,
 * then take services away, hang them or let them refuse, and check the negative errno that comes
 * back. The screen-lock probe answers through the main queue, so those tests have to run it.
 */
#include "platform/power/system_power_services.h"

#include "platform/dispatch/main_queue.h"
#include "tests/platform/power/mock_services.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

namespace morvane::platform::power {
namespace {

using morvane::testing::MockServices;
using morvane::testing::screenSaverName;
using morvane::testing::screenSaverPath;

class SystemPowerServicesTest : public ::testing::Test {
  protected:
    // Each call makes new services with two connections of their own, one for the system role and
    // one for the session role. Without X the display option keeps the value it has in `options`.
    std::shared_ptr<SystemPowerServices> make(bool withX = true, PowerServiceOptions options = {}) {
        if (withX) options.xDisplay = std::getenv("DISPLAY");
        return SystemPowerServices::create(main, mocks.connect(), mocks.connect(), options);
    }
    std::shared_ptr<dispatch::LoopMainQueue> main = dispatch::LoopMainQueue::create();
    MockServices mocks;
};

TEST_F(SystemPowerServicesTest, SystemAssertionIsALogindInhibitorHeldByItsDescriptor) {
    mocks.startLogind();
    auto services = make();
    AssertionId first = 0, second = 0;
    ASSERT_EQ(services->createAssertion(AssertionType::preventUserIdleSystemSleep, "listening", first), 0);
    // An inhibitor reads what, who, why and mode, so the assertion's text shows up as the reason.
    EXPECT_EQ(mocks.inhibitorsWhenCount(1),
              (std::vector<QStringList>{{"idle", "Morvane", "listening", "block"}}));
    ASSERT_EQ(services->createAssertion(AssertionType::preventUserIdleSystemSleep, "again", second), 0);
    EXPECT_NE(first, second);
    EXPECT_EQ(mocks.inhibitorsWhenCount(2).size(), 2u);
    // Releasing the older one must leave "again" in place, which shows that each id leads to its
    // own descriptor.
    services->releaseAssertion(first);
    EXPECT_EQ(mocks.inhibitorsWhenCount(1),
              (std::vector<QStringList>{{"idle", "Morvane", "again", "block"}}));
    services->releaseAssertion(first);  // twice: nothing
    services.reset();                   // what is still held goes with the services
    EXPECT_TRUE(mocks.inhibitorsWhenCount(0).empty());
}

TEST_F(SystemPowerServicesTest, DisplayAssertionHoldsWhenEitherMeansHolds) {
    mocks.startScreenSaver();
    auto services = make();
    AssertionId id = 0;
    ASSERT_EQ(services->createAssertion(AssertionType::preventUserIdleDisplaySleep, "showing", id), 0);
    auto inhibits = mocks.callsOf(screenSaverName, screenSaverPath, "Inhibit");
    ASSERT_EQ(inhibits.size(), 1u);
    EXPECT_EQ(inhibits[0].arguments, (QVariantList{QString("Morvane"), QString("showing")}));
    services->releaseAssertion(id);
    auto releases = mocks.callsOf(screenSaverName, screenSaverPath, "UnInhibit");
    ASSERT_EQ(releases.size(), 1u);
    // The mock's first cookie is 1, so this proves that the cookie from Inhibit is handed back,
    // with its unsigned type kept.
    EXPECT_EQ(releases[0].arguments, (QVariantList{QVariant::fromValue<quint32>(1)}));

    // Without an X server the screen saver alone holds it; without either nothing does.
    auto withoutX = make(false);
    EXPECT_EQ(withoutX->createAssertion(AssertionType::preventUserIdleDisplaySleep, "showing", id), 0);
    mocks.bus().stopMock(mocks.screenSaver());
    // The name has to be gone first, or the next request could still meet the old owner.
    ASSERT_TRUE(mocks.waitForName(screenSaverName, false));
    // A marker value: a failed creation must not write to the caller's id.
    AssertionId untouched = 77;
    EXPECT_EQ(withoutX->createAssertion(AssertionType::preventUserIdleDisplaySleep, "showing", untouched),
              -ENOENT);
    EXPECT_EQ(untouched, 77u);
    // These services live only to the end of the statement, so their hold on the X saver ends
    // there too.
    EXPECT_EQ(make()->createAssertion(AssertionType::preventUserIdleDisplaySleep, "showing", id),
              0);  // X alone
}

TEST_F(SystemPowerServicesTest, UserActivityNeedsTheXServerAndTellsTheScreenSaver) {
    mocks.startScreenSaver();
    auto services = make();
    AssertionId id = 0;
    EXPECT_EQ(services->declareUserActivity("signal", id), 0);
    // Activity has one fixed id instead of a new one for each call.
    EXPECT_EQ(id, SystemPowerServices::activityId);
    EXPECT_EQ(mocks.callsOf(screenSaverName, screenSaverPath, "SimulateUserActivity").size(), 1u);

    AssertionId none = 0;
    // The screen saver is still running here, so the failure comes from the missing X display
    // alone.
    EXPECT_EQ(make(false)->declareUserActivity("signal", none), -ENOENT);
    EXPECT_EQ(none, 0u);
}

TEST_F(SystemPowerServicesTest, MissingAndHungServicesFailWithTheirCodeAtOnce) {
    auto services = make();
    AssertionId id = 0;
    // Nothing has claimed logind's name yet, which is reported as -ENOENT, unlike a service that
    // is there but silent.
    EXPECT_EQ(services->createAssertion(AssertionType::preventUserIdleSystemSleep, "x", id), -ENOENT);

    mocks.startLogind();
    // The paused mock keeps its bus name but does not answer, so the call runs into its time-out.
    mocks.bus().pauseMock(mocks.logind(), true);
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(services->createAssertion(AssertionType::preventUserIdleSystemSleep, "x", id), -ETIMEDOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
    begin = std::chrono::steady_clock::now();
    // After one time-out the same services no longer wait for logind: the call fails with -ENOENT
    // in under 900 ms although the mock is still paused. A hung service thus costs the caller the
    // wait once.
    EXPECT_EQ(services->createAssertion(AssertionType::preventUserIdleSystemSleep, "x", id), -ENOENT);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(900));
    mocks.bus().pauseMock(mocks.logind(), false);

    // No bus at all.
    QDBusConnection nowhere =
        QDBusConnection::connectToBus(QString("unix:path=/nonexistent/bus"), "morvane-nowhere");
    auto unconnected = SystemPowerServices::create(main, nowhere, nowhere, {});
    EXPECT_EQ(unconnected->createAssertion(AssertionType::preventUserIdleSystemSleep, "x", id), -ENOENT);
    // These services have neither a session bus nor an X display, so both means of holding the
    // display are missing.
    EXPECT_EQ(unconnected->createAssertion(AssertionType::preventUserIdleDisplaySleep, "x", id), -ENOENT);
    QDBusConnection::disconnectFromBus("morvane-nowhere");
}

TEST_F(SystemPowerServicesTest, RefusedInhibitIsAccessDenied) {
    mocks.startLogind();
    // Replaces the template's Inhibit for this bus only. The signature stays four strings in and a
    // descriptor ("h") out, but the body raises the D-Bus error that must become -EACCES.
    mocks.call(
        morvane::testing::logindName, morvane::testing::logindPath, morvane::testing::mockInterface,
        "AddMethod",
        {QString("org.freedesktop.login1.Manager"), QString("Inhibit"), QString("ssss"), QString("h"),
         QString(
             "raise dbus.exceptions.DBusException('no', name='org.freedesktop.DBus.Error.AccessDenied')")});
    AssertionId id = 0;
    EXPECT_EQ(make()->createAssertion(AssertionType::preventUserIdleSystemSleep, "x", id), -EACCES);
}

TEST_F(SystemPowerServicesTest, DisplaySleepWithoutDisplayPowerSaysWhy) {
    std::string error;
    bool ended = false;
    // Xvfb has no DPMS.
    EXPECT_FALSE(make()->startDisplaySleep([&](int) { ended = true; }, error));
    EXPECT_EQ(error, "The X server offers no display power control (DPMS).");
    EXPECT_FALSE(make(false)->startDisplaySleep([&](int) { ended = true; }, error));
    EXPECT_EQ(error, "No X display is open.");
    // Gives a wrongly queued callback the chance to run. When starting fails, the returned text is
    // the only report.
    main->runFor(std::chrono::milliseconds(20));
    EXPECT_FALSE(ended);
}

TEST_F(SystemPowerServicesTest, ScreenLockProbeAnswers) {
    struct Case {
        process::FixedCommand command;
        std::optional<ScreenLock> answer;  // none: not asked
    };
    // Only "false" together with a successful exit means off. A failing exit, other text, endless
    // output or silence all count as locking, so doubt falls on the side of a locked screen.
    const std::vector<Case> cases = {
        {{"/usr/bin/echo", {"false"}}, ScreenLock::off},
        {{"/usr/bin/echo", {"true"}}, ScreenLock::locks},
        {{"/usr/bin/sh", {"-c", "echo false; exit 1"}}, ScreenLock::locks},
        {{"/usr/bin/echo", {"No such schema"}}, ScreenLock::locks},
        {{"/usr/bin/yes", {"false"}}, ScreenLock::locks},  // printing without end: cut at its bound
        {{"/usr/bin/sleep", {"30"}}, ScreenLock::locks},   // no answer in time
        {{"/nonexistent/gsettings", {}}, std::nullopt},
    };
    for (const Case& c : cases) {
        PowerServiceOptions options;
        options.lockProbe = c.command;
        auto services = make(false, options);
        std::optional<ScreenLock> answer;
        bool asked = services->probeScreenLock([&](ScreenLock a) { answer = a; });
        EXPECT_EQ(asked, c.answer.has_value()) << c.command.text();
        // A program that cannot be started is reported by the return value alone, so there is no
        // answer to wait for.
        if (!asked) continue;
        EXPECT_FALSE(answer);  // never within the call
        // Ten seconds is less than the 30 of the sleep command, so that case passes only if the
        // probe gives up by itself.
        EXPECT_TRUE(main->runUntil([&] { return answer.has_value(); }, std::chrono::seconds(10)));
        EXPECT_EQ(answer, c.answer) << c.command.text();
    }
}

TEST_F(SystemPowerServicesTest, ProbeAnswerDroppedOnceTheServicesAreGone) {
    PowerServiceOptions options;
    // Long enough that the services are dropped while the probe is still running.
    options.lockProbe = {"/usr/bin/sleep", {"0.2"}};
    auto services = make(false, options);
    bool answered = false;
    ASSERT_TRUE(services->probeScreenLock([&](ScreenLock) { answered = true; }));
    services.reset();  // waits for the probe's queue
    // The finished probe may have left its answer on the main queue. Running the queue shows that
    // it is discarded and does not reach the callback.
    main->runFor(std::chrono::milliseconds(50));
    EXPECT_FALSE(answered);
}

}  // namespace
}  // namespace morvane::platform::power

/*
 * Tests the X screen saver control and the wake watcher against a live X server. Observer is a
 * separate client that sets the server's time-out, forces the saver on or off and reads its state,
 * so effects are seen from outside the connection under test. With the time-out at one second, a
 * suspension shows as a saver that stays off. The watcher tests force the saver or send logind's
 * sleep signal, and count the wakes that arrive through the main queue.
 */
#include "platform/power/x11_screen_saver.h"

#include "platform/dispatch/main_queue.h"
#include "platform/power/screen_wake_watcher.h"
#include "platform/power/system_power_services.h"
#include "tests/platform/power/mock_services.h"

#include <gtest/gtest.h>
#include <QCoreApplication>

// Xlib last: its macros clash with names in the Qt headers.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace morvane::platform::power {
namespace {

// A second client of the test's X server, as another program on the desktop sees the saver.
class Observer {
  public:
    Observer() : display_(XOpenDisplay(std::getenv("DISPLAY"))) {}
    ~Observer() {
        if (display_) XCloseDisplay(display_);
    }
    Display* display() const { return display_; }
    // Each call asks the server anew. The info block comes from Xlib's allocator and must be
    // returned with XFree.
    int state() {
        XScreenSaverInfo* info = XScreenSaverAllocInfo();
        XScreenSaverQueryInfo(display_, DefaultRootWindow(display_), info);
        int state = info->state;
        XFree(info);
        return state;
    }
    // The server's own idle time-out, so a suspension shows: a suspended saver never starts.
    void setTimeout(int seconds) {
        // The time-out is in seconds, and 0 switches the automatic saver off.
        XSetScreenSaver(display_, seconds, 0, DontPreferBlanking, AllowExposures);
        // Xlib buffers requests. XSync waits until the server has handled them, so a following
        // request from another connection meets the new setting.
        XSync(display_, False);
    }
    // Whether the saver comes on within `wait` by itself (the time-out is 1 s).
    bool startsWithin(std::chrono::milliseconds wait) {
        auto deadline = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < deadline) {
            if (state() == ScreenSaverOn) return true;
            usleep(50'000);
        }
        // One last look after the deadline, for a start that fell into the final sleep.
        return state() == ScreenSaverOn;
    }
    // Milliseconds since the last input the server knows of, which a saver reset sets back.
    unsigned long idleMilliseconds() {
        XScreenSaverInfo* info = XScreenSaverAllocInfo();
        XScreenSaverQueryInfo(display_, DefaultRootWindow(display_), info);
        unsigned long idle = info->idle;
        XFree(info);
        return idle;
    }
    void forceSaver(bool on) {
        XForceScreenSaver(display_, on ? ScreenSaverActive : ScreenSaverReset);
        XSync(display_, False);
    }

  private:
    Display* display_;
};

TEST(X11ScreenSaver, SuspendAndResetReadBack) {
    Observer observer;
    ASSERT_NE(observer.display(), nullptr);
    auto saver = X11ScreenSaver::open(std::getenv("DISPLAY"));
    ASSERT_TRUE(saver);
    // An empty name is refused instead of standing for the default display.
    EXPECT_FALSE(X11ScreenSaver::open(""));
    EXPECT_FALSE(X11ScreenSaver::open(":4711"));

    observer.forceSaver(true);
    EXPECT_EQ(observer.state(), ScreenSaverOn);
    // At least 100 ms pass here, so an idle time below 100 afterwards can only come from the
    // reset.
    usleep(100'000);
    EXPECT_TRUE(saver->reset());
    EXPECT_EQ(observer.state(), ScreenSaverOff);
    EXPECT_LT(observer.idleMilliseconds(), 100u);

    observer.setTimeout(1);
    EXPECT_TRUE(saver->suspend(true));
    EXPECT_TRUE(saver->suspend(true));  // nested
    EXPECT_FALSE(observer.startsWithin(std::chrono::milliseconds(1'500)));
    EXPECT_TRUE(saver->suspend(false));
    // One of the two suspensions is still held, so the saver must stay off until the second
    // release.
    EXPECT_FALSE(observer.startsWithin(std::chrono::milliseconds(200)));
    EXPECT_TRUE(saver->suspend(false));
    // Three seconds leave ample room for the one-second time-out.
    EXPECT_TRUE(observer.startsWithin(std::chrono::seconds(3)));

    // Suspensions end with the connection that made them.
    EXPECT_TRUE(saver->reset());
    EXPECT_TRUE(saver->suspend(true));
    // The dot destroys the object and with it its X connection, whereas `saver->reset()` above
    // calls the method that turns the server's saver off.
    saver.reset();
    EXPECT_TRUE(observer.startsWithin(std::chrono::seconds(3)));
    // The time-out belongs to the server and outlives this client, so it is switched off for the
    // tests that follow.
    observer.setTimeout(0);
}

TEST(X11ScreenSaver, ServicesSuspendForTheDisplayAssertion) {
    Observer observer;
    auto main = dispatch::LoopMainQueue::create();
    QDBusConnection nowhere =
        QDBusConnection::connectToBus(QString("unix:path=/nonexistent/bus"), "morvane-x-only");
    PowerServiceOptions options;
    options.xDisplay = std::getenv("DISPLAY");
    auto services = SystemPowerServices::create(main, nowhere, nowhere, options);
    AssertionId id = 0;
    observer.forceSaver(false);
    observer.setTimeout(1);
    // With both buses unconnected, only the X suspension can make this succeed.
    ASSERT_EQ(services->createAssertion(AssertionType::preventUserIdleDisplaySleep, "showing", id), 0);
    EXPECT_FALSE(observer.startsWithin(std::chrono::milliseconds(1'500)));
    services->releaseAssertion(id);
    EXPECT_TRUE(observer.startsWithin(std::chrono::seconds(3)));

    AssertionId activity = 0;
    EXPECT_EQ(services->declareUserActivity("signal", activity), 0);  // the D-Bus part is best effort
    // The saver had come on by itself just before, so being off now is the work of the declared
    // activity.
    EXPECT_EQ(observer.state(), ScreenSaverOff);
    observer.setTimeout(0);
    QDBusConnection::disconnectFromBus("morvane-x-only");
}

class ScreenWakeWatcherTest : public ::testing::Test {
  protected:
    // Runs the main queue and the Qt loop (which delivers D-Bus signals) together.
    bool runUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        // Alternates the two loops in steps of about 10 ms. The condition is tested before each
        // step, so one that already holds returns at once.
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents();
            main->runFor(std::chrono::milliseconds(10));
        }
        return done();
    }
    std::shared_ptr<dispatch::LoopMainQueue> main = dispatch::LoopMainQueue::create();
};

TEST_F(ScreenWakeWatcherTest, SaverOffAfterOnIsAWake) {
    Observer observer;
    observer.forceSaver(false);
    // A connection made from an empty name is not connected, which leaves X as the only source of
    // wakes.
    auto watcher = ScreenWakeWatcher::create(main, std::getenv("DISPLAY"), QDBusConnection(QString()));
    int wakes = 0;
    watcher->setHandler([&] { ++wakes; });
    watcher->start();
    ASSERT_TRUE(watcher->watchesX());
    EXPECT_FALSE(watcher->watchesLogind());

    observer.forceSaver(false);  // off without on first: no wake
    // Time for an event from the server to arrive, so the zero that follows is not just a matter
    // of looking too early.
    main->runFor(std::chrono::milliseconds(100));
    EXPECT_EQ(wakes, 0);
    observer.forceSaver(true);
    main->runFor(std::chrono::milliseconds(100));
    EXPECT_EQ(wakes, 0);
    observer.forceSaver(false);
    EXPECT_TRUE(runUntil([&] { return wakes == 1; }));

    // A handler that stops its own watcher: no further wake arrives.
    watcher->setHandler([&] {
        ++wakes;
        watcher->stop();
    });
    // On and off follow each other without the queue running in between. The pair must still count
    // as one wake.
    observer.forceSaver(true);
    observer.forceSaver(false);
    EXPECT_TRUE(runUntil([&] { return wakes == 2; }));
    observer.forceSaver(true);
    observer.forceSaver(false);
    // The handler stopped the watcher from within its own call, so this second pair must leave the
    // count at 2.
    main->runFor(std::chrono::milliseconds(100));
    EXPECT_EQ(wakes, 2);
}

TEST_F(ScreenWakeWatcherTest, LogindResumeIsAWake) {
    morvane::testing::MockServices mocks;
    mocks.startLogind();
    auto watcher = ScreenWakeWatcher::create(main, "", mocks.connect());
    int wakes = 0;
    watcher->setHandler([&] { ++wakes; });
    watcher->start();
    ASSERT_TRUE(watcher->watchesLogind());
    EXPECT_FALSE(watcher->watchesX());
    // logind sends PrepareForSleep with true before sleeping and false after resuming. Both are
    // sent, and only the second may count.
    for (bool starting : {true, false})
        mocks.call(morvane::testing::logindName, morvane::testing::logindPath,
                   morvane::testing::mockInterface, "EmitSignal",
                   {QString("org.freedesktop.login1.Manager"), QString("PrepareForSleep"), QString("b"),
                    QVariantList{starting}});
    EXPECT_TRUE(runUntil([&] { return wakes == 1; }));
    // The condition never holds, so this runs the full 300 ms and gives a second, unwanted wake
    // time to show up.
    runUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(wakes, 1);  // going to sleep is no wake

    watcher.reset();  // released: a later signal reaches nobody
    mocks.call(morvane::testing::logindName, morvane::testing::logindPath, morvane::testing::mockInterface,
               "EmitSignal",
               {QString("org.freedesktop.login1.Manager"), QString("PrepareForSleep"), QString("b"),
                QVariantList{false}});
    // `wakes` is still in scope, so a handler that outlived its watcher would raise the count to
    // 2.
    runUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(wakes, 1);
}

}  // namespace
}  // namespace morvane::platform::power

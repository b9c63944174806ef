#pragma once

#include "platform/dispatch/queue.h"
#include "platform/power/dbus_service.h"
#include "platform/power/power_services.h"
#include "platform/process/command_runner.h"

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace morvane::platform::dispatch {
class SerialQueue;
}

namespace morvane::platform::power {

class X11ScreenSaver;

struct PowerServiceOptions {
    // The X display ($DISPLAY); empty when there is none.
    std::string xDisplay;
    // Prints "false" when the desktop does not lock the screen after the display sleeps.
    process::FixedCommand lockProbe{"/usr/bin/gsettings",
                                    {"get", "org.gnome.desktop.screensaver", "lock-enabled"}};
    process::CommandLimits probeLimits{4'096, 4'096, std::chrono::milliseconds(2'000),
                                       std::chrono::milliseconds(500), std::chrono::milliseconds(250)};

    // The options of this session: $DISPLAY and the defaults above.
    static PowerServiceOptions current();
};

// Power management on a Linux desktop:
// - the system assertion is a logind "idle" inhibitor (mode "block") on the system bus; the
//   descriptor logind hands out is the assertion, and closing our one copy releases it;
// - the display assertion is the desktop's screen-saver inhibitor on the session bus together with
//   the X server's screen-saver suspension; it holds when either holds;
// - user activity resets the X screen saver (the declaration fails only when that fails), and, as
//   far as they go, tells the desktop's screen saver and powers the display on;
// - display sleep forces the display's power off through DPMS;
// - the screen-lock question asks the desktop's setting through a fixed command on a queue of its
//   own ("morvane.power.screen-lock"); anything but "false" counts as locking.
// Missing pieces fail with -ENOENT: no logind, no screen saver and no X server.
//
// Thread: main queue only; every callback is posted there and dropped once this object is gone.
class SystemPowerServices final : public PowerServices,
                                  public std::enable_shared_from_this<SystemPowerServices> {
  public:
    static std::shared_ptr<SystemPowerServices> create(
        std::shared_ptr<dispatch::Queue> mainQueue, QDBusConnection systemBus, QDBusConnection sessionBus,
        PowerServiceOptions options = PowerServiceOptions::current());
    ~SystemPowerServices() override;

    std::int32_t createAssertion(AssertionType type, const std::string& reason, AssertionId& id) override;
    void releaseAssertion(AssertionId id) override;
    std::int32_t declareUserActivity(const std::string& reason, AssertionId& id) override;
    std::optional<std::uint64_t> beginActivity(const std::string& reason) override;
    void endActivity(std::uint64_t token) override;
    std::shared_ptr<DisplaySleeper> startDisplaySleep(std::function<void(int status)> ended,
                                                      std::string& error) override;
    bool probeScreenLock(std::function<void(ScreenLock answer)> answered) override;

    // The identifier every successful user-activity declaration receives.
    static constexpr AssertionId activityId = 1;

  private:
    SystemPowerServices(std::shared_ptr<dispatch::Queue> mainQueue, QDBusConnection systemBus,
                        QDBusConnection sessionBus, PowerServiceOptions options);

    struct Held {
        AssertionType type;
        QDBusUnixFileDescriptor inhibitor;  // the system assertion
        std::optional<quint32> cookie;      // the screen saver's inhibitor
        bool suspended = false;             // the X screen saver's suspension
    };

    std::shared_ptr<dispatch::Queue> main_;
    DbusService logind_;
    DbusService screenSaver_;
    PowerServiceOptions options_;
    std::unique_ptr<X11ScreenSaver> x_;
    std::shared_ptr<dispatch::SerialQueue> probeQueue_;
    std::map<AssertionId, Held> held_;
    AssertionId next_ = activityId + 1;
};

}  // namespace morvane::platform::power

/*
 * Builds the backlight, the power services and the screen wake watcher of the desktop in one call
 * and hands them over as one bundle. The services and the watcher share one system-bus connection
 * and one reading of the options.
 */
#include "viewer/model/system_power.h"

#include "platform/display/sysfs_backlight.h"
#include "platform/power/dbus_bus.h"
#include "platform/power/system_power_services.h"

namespace morvane::viewer::model {

SystemPower makeSystemPower(std::shared_ptr<platform::dispatch::Queue> mainQueue,
                            std::shared_ptr<platform::settings::UserDefaults> defaults) {
    using platform::power::PowerServiceOptions;
    PowerServiceOptions options = PowerServiceOptions::current();
    SystemPower made;
    made.brightness = std::make_shared<MonitorBrightness>(std::make_shared<platform::display::SysfsBacklight>(
        platform::display::SysfsBacklight::defaultRoot, platform::display::SysfsBacklight::systemLogind()));
    // A bus that does not answer is absent for a while, so each is asked once here.
    QDBusConnection systemBus = platform::power::DbusBus::system();
    // The queue is copied here because the watcher below takes it by move; moving it already would
    // leave the watcher with a null queue.
    made.services = platform::power::SystemPowerServices::create(mainQueue, systemBus,
                                                                 platform::power::DbusBus::session(), options);
    made.defaults = std::move(defaults);
    made.wakeWatcher =
        platform::power::ScreenWakeWatcher::create(std::move(mainQueue), options.xDisplay, systemBus);
    return made;
}

}  // namespace morvane::viewer::model

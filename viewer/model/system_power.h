#pragma once

#include "platform/dispatch/queue.h"
#include "platform/power/power_services.h"
#include "platform/power/screen_wake_watcher.h"
#include "platform/settings/user_defaults.h"
#include "viewer/model/monitor_brightness.h"

#include <memory>

namespace morvane::viewer::model {

// The backlight, what power management is made of and the screens-did-wake source of this desktop,
// made together. Power management itself is made over the backlight its owner hands it
// (MonitorPower::create with `services` and `defaults`).
struct SystemPower {
    std::shared_ptr<MonitorBrightness> brightness;
    std::shared_ptr<platform::power::PowerServices> services;
    std::shared_ptr<platform::settings::UserDefaults> defaults;
    // Not started: the model sets its handler and starts it.
    std::shared_ptr<platform::power::ScreenWakeWatcher> wakeWatcher;
};

// Over the session's own buses (system and session), $DISPLAY and /sys/class/backlight.
// Main queue only.
SystemPower makeSystemPower(std::shared_ptr<platform::dispatch::Queue> mainQueue,
                            std::shared_ptr<platform::settings::UserDefaults> defaults);

}  // namespace morvane::viewer::model

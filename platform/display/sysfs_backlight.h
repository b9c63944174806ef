#pragma once

#include "platform/display/backlight_control.h"
#include "platform/power/dbus_service.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace morvane::platform::display {

// One backlight device under the backlight class folder.
struct BacklightDevice {
    std::string name;  // the folder's name, as logind names the device
    std::filesystem::path folder;
    long maximum = 0;  // max_brightness, above 0
};

// The built-in display's backlight through the kernel's backlight class (/sys/class/backlight).
// The device is found anew on every read and write, so a read and the write after it always act on
// the same device: by type, "firmware" before "platform" before "raw", then by name; a device whose
// maximum is 0 or whose files cannot be read is passed over. A write goes through logind's
// Session.SetBrightness on the caller's own session (which needs no privilege), and, when logind is
// missing or refuses, straight into the device's "brightness" file.
//
// Thread: main thread only (logind calls block for at most 1 s; see DbusService).
class SysfsBacklight final : public BacklightControl {
  public:
    static constexpr const char* defaultRoot = "/sys/class/backlight";

    // `logind` is the system bus's login manager, or none to write the files only.
    explicit SysfsBacklight(std::filesystem::path root = defaultRoot,
                            std::shared_ptr<power::DbusService> logind = nullptr);

    // The system bus's login manager, for the constructor.
    static std::shared_ptr<power::DbusService> systemLogind();

    std::optional<double> read() override;
    bool write(double level) override;

    // The device that reads and writes use now, or none.
    std::optional<BacklightDevice> device() const;

  private:
    std::filesystem::path root_;
    std::shared_ptr<power::DbusService> logind_;
};

}  // namespace morvane::platform::display

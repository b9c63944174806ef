#include "app/x_display_check.h"

#include <X11/Xlib.h>

#include <cstdlib>

namespace morvane::app {

std::optional<std::string> XDisplayCheck::problem(const std::optional<std::string>& display) {
    const char* name = display ? display->c_str() : std::getenv("DISPLAY");
    if (name != nullptr && name[0] != '\0') {
        if (Display* opened = XOpenDisplay(name)) {
            XCloseDisplay(opened);
            return std::nullopt;
        }
        return "morvane-viewer: cannot open the X display " + std::string(name) +
               " (under Wayland it needs XWayland): start it in a desktop session, or try "
               "scripts/run --demo.";
    }
    return std::string(
        "morvane-viewer: no X display (DISPLAY is not set; under Wayland it needs XWayland): start it in "
        "a desktop session, or try scripts/run --demo.");
}

}  // namespace morvane::app

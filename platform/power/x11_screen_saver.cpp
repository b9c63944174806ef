#include "platform/power/x11_screen_saver.h"

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>

namespace morvane::platform::power {

namespace {

// Xlib reports protocol errors to one handler for the whole process; ours is installed only around
// our own round trips, and every other error goes on to the handler that was there before.
thread_local Display* trapped = nullptr;
thread_local int trappedErrors = 0;
thread_local XErrorHandler previousHandler = nullptr;

int trapError(Display* display, XErrorEvent* event) {
    if (display == trapped) {
        ++trappedErrors;
        return 0;
    }
    return previousHandler ? previousHandler(display, event) : 0;
}

}  // namespace

std::unique_ptr<X11ScreenSaver> X11ScreenSaver::open(const std::string& display) {
    if (display.empty()) return nullptr;
    Display* connection = XOpenDisplay(display.c_str());
    if (connection == nullptr) return nullptr;
    return std::unique_ptr<X11ScreenSaver>(new X11ScreenSaver(connection));
}

X11ScreenSaver::~X11ScreenSaver() {
    // Closing the connection also ends its suspensions of the screen saver.
    XCloseDisplay(display_);
}

template <typename Request>
bool X11ScreenSaver::checked(Request request) {
    trapped = display_;
    trappedErrors = 0;
    previousHandler = XSetErrorHandler(trapError);
    bool accepted = request();
    XSync(display_, False);
    XSetErrorHandler(previousHandler);
    trapped = nullptr;
    return accepted && trappedErrors == 0;
}

bool X11ScreenSaver::suspend(bool on) {
    int eventBase = 0, errorBase = 0;
    if (!XScreenSaverQueryExtension(display_, &eventBase, &errorBase)) return false;
    return checked([&] {
        XScreenSaverSuspend(display_, on ? True : False);
        return true;
    });
}

bool X11ScreenSaver::reset() {
    return checked([&] {
        XResetScreenSaver(display_);
        return true;
    });
}

bool X11ScreenSaver::hasDisplayPower() {
    int eventBase = 0, errorBase = 0;
    return DPMSQueryExtension(display_, &eventBase, &errorBase) && DPMSCapable(display_);
}

bool X11ScreenSaver::forceDisplayPower(bool on) {
    if (!hasDisplayPower()) return false;
    CARD16 level = 0;
    BOOL enabled = False;
    if (!DPMSInfo(display_, &level, &enabled)) return false;
    if (on && !enabled) return true;  // with DPMS off the display is never powered down
    return checked([&] {
        // A forced level needs DPMS enabled. Where the user had it off, it is on only until the
        // display is woken again, so their own choice stands the rest of the time.
        if (!on && !enabled) {
            DPMSEnable(display_);
            enabledByUs_ = true;
        }
        bool forced = DPMSForceLevel(display_, on ? DPMSModeOn : DPMSModeOff) != 0;
        if (on && enabledByUs_) {
            DPMSDisable(display_);
            enabledByUs_ = false;
        }
        return forced;
    });
}

}  // namespace morvane::platform::power

/*
 * Turns raw X screen-saver events into one answer: whether the screens woke. open() subscribes on
 * a fresh connection, the caller waits on fd(), and readWoke() drains the events while saverOn_
 * carries the saver's state between calls.
 */
#include "platform/power/x11_saver_events.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace morvane::platform::power {

std::unique_ptr<X11SaverEvents> X11SaverEvents::open(const std::string& display) {
    if (display.empty()) return nullptr;
    Display* connection = XOpenDisplay(display.c_str());
    if (connection == nullptr) return nullptr;
    int eventBase = 0, errorBase = 0;
    if (!XScreenSaverQueryExtension(connection, &eventBase, &errorBase)) {
        XCloseDisplay(connection);
        return nullptr;
    }
    XScreenSaverSelectInput(connection, DefaultRootWindow(connection), ScreenSaverNotifyMask);
    // Without the flush the subscription could stay in Xlib's buffer while the caller waits on the
    // descriptor.
    XFlush(connection);
    return std::unique_ptr<X11SaverEvents>(new X11SaverEvents(connection, eventBase));
}

X11SaverEvents::~X11SaverEvents() {
    XCloseDisplay(display_);
}

int X11SaverEvents::fd() const {
    return ConnectionNumber(display_);
}

bool X11SaverEvents::readWoke() {
    bool woke = false;
    // XPending reads what the socket holds without blocking.
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type != eventBase_ + ScreenSaverNotify) continue;
        const auto& notify = reinterpret_cast<const XScreenSaverNotifyEvent&>(event);
        // On, off, on in one batch reports a wake and leaves saverOn_ set; an off with no earlier
        // on reports nothing.
        if (notify.state == ScreenSaverOn) {
            saverOn_ = true;
        } else if (notify.state == ScreenSaverOff && saverOn_) {
            saverOn_ = false;
            woke = true;
        }
    }
    return woke;
}

}  // namespace morvane::platform::power

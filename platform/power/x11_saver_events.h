#pragma once

#include <memory>
#include <string>

struct _XDisplay;

namespace morvane::platform::power {

// The X screen saver's notifications on a connection of their own: the saver turning on and off.
// Thread: one thread at a time (the queue that reads the descriptor).
class X11SaverEvents {
  public:
    // None when the display cannot be opened or has no screen-saver extension.
    static std::unique_ptr<X11SaverEvents> open(const std::string& display);
    ~X11SaverEvents();
    X11SaverEvents(const X11SaverEvents&) = delete;
    X11SaverEvents& operator=(const X11SaverEvents&) = delete;

    // The connection's descriptor, readable when events arrive.
    int fd() const;
    // Reads every event that has arrived; true when the saver went off after having been on (the
    // screens woke). Other events are dropped.
    bool readWoke();

  private:
    X11SaverEvents(_XDisplay* display, int eventBase) : display_(display), eventBase_(eventBase) {}
    _XDisplay* display_;
    int eventBase_;
    bool saverOn_ = false;
};

}  // namespace morvane::platform::power

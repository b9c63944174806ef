#pragma once

#include <memory>
#include <optional>
#include <string>

struct _XDisplay;

namespace morvane::platform::power {

// The X server's screen saver and display power (DPMS) on a connection of our own. Requests are
// checked with a round trip, so a refusal is seen at the call that caused it.
//
// Thread: one thread at a time (the main thread).
class X11ScreenSaver {
  public:
    // Opens `display` (":0"); none when the name is empty or the server cannot be reached.
    static std::unique_ptr<X11ScreenSaver> open(const std::string& display);
    ~X11ScreenSaver();
    X11ScreenSaver(const X11ScreenSaver&) = delete;
    X11ScreenSaver& operator=(const X11ScreenSaver&) = delete;

    // Suspends the screen saver (and the server's own display blanking) while `on`; calls nest.
    // False without the screen-saver extension or when the server refused.
    bool suspend(bool on);
    // Resets the idle timer as a key press would, ending a running saver.
    bool reset();
    // Whether the server can set the display's power level.
    bool hasDisplayPower();
    // Forces the display's power level to on or off; false without DPMS or when refused.
    bool forceDisplayPower(bool on);

  private:
    explicit X11ScreenSaver(_XDisplay* display) : display_(display) {}
    // Runs `request`, then a round trip; false when the request failed or the server sent an error.
    template <typename Request>
    bool checked(Request request);
    _XDisplay* display_;
    bool enabledByUs_ = false;
};

}  // namespace morvane::platform::power

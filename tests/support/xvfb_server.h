#pragma once

// A private X server for one test process: Xvfb started on a display number it picks itself
// (-displayfd), so test programs running side by side never share a screen, a pointer or a focus.

#include <sys/types.h>

#include <string>

namespace morvane::testing {

class XvfbServer {
  public:
    // Starts Xvfb with one screen of the given geometry ("2560x1440x24") and waits until it accepts
    // clients. Throws std::runtime_error when Xvfb is missing or does not come up within 10 s.
    explicit XvfbServer(const std::string& screen = "2560x1440x24");
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;
    // Ends the server and waits for it.
    ~XvfbServer();

    // ":N", the value for DISPLAY.
    const std::string& display() const { return display_; }

  private:
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace morvane::testing

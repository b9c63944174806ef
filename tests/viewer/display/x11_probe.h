#pragma once

// What another X client sees of the test's screen: the pointer, the cursor image, the keyboard
// focus. Kept apart from the Qt headers, whose names clash with Xlib's macros.

#include <memory>
#include <vector>

namespace morvane::viewer::display::testing {

struct PointerPosition {
    int x = 0;
    int y = 0;
};

struct CursorPicture {
    int width = 0;
    int height = 0;
    int hotX = 0;
    int hotY = 0;
    // No pixel of the image has any opacity: the pointer is hidden.
    bool blank = true;
};

// The pointer on the root window (XQueryPointer).
PointerPosition queryPointer();
// The cursor the server shows now (XFixesGetCursorImage).
CursorPicture currentCursor();

// The X resources a client holds, as the server's X-Resource extension counts them.
struct ClientResources {
    long total = 0;
    long graphicsContexts = 0;
    long windows = 0;
};
// The resources of the client that made the window or other resource `xid`.
ClientResources clientResources(unsigned long xid);

// A window of a second X client, mapped and given the keyboard focus; gone with the object.
class FocusTaker {
  public:
    FocusTaker();
    ~FocusTaker();
    FocusTaker(const FocusTaker&) = delete;
    FocusTaker& operator=(const FocusTaker&) = delete;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// The requests to keep a window above the others (_NET_WM_STATE_ABOVE) that clients send to the
// window manager, as a second client watching the root window sees them; there is no window manager
// on the test's screen to act on them.
class KeepAboveRequests {
  public:
    struct Request {
        unsigned long window = 0;
        bool above = false;
    };

    KeepAboveRequests();
    ~KeepAboveRequests();
    KeepAboveRequests(const KeepAboveRequests&) = delete;
    KeepAboveRequests& operator=(const KeepAboveRequests&) = delete;

    // The requests that arrived since the last call, oldest first.
    std::vector<Request> take();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace morvane::viewer::display::testing

#pragma once

// What another X client sees of the test's screen: the pointer, the cursor image, the keyboard
// focus. Kept apart from the Qt headers, whose names clash with Xlib's macros.

#include <memory>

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

}  // namespace morvane::viewer::display::testing

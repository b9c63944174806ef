#include "tests/viewer/display/x11_probe.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <stdexcept>

namespace morvane::viewer::display::testing {

namespace {

Display* connection() {
    static Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) throw std::runtime_error("no X display");
    return display;
}

}  // namespace

PointerPosition queryPointer() {
    Display* display = connection();
    Window root = 0;
    Window child = 0;
    int rootX = 0;
    int rootY = 0;
    int windowX = 0;
    int windowY = 0;
    unsigned int mask = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &windowX, &windowY,
                  &mask);
    return {rootX, rootY};
}

CursorPicture currentCursor() {
    Display* display = connection();
    XFixesCursorImage* image = XFixesGetCursorImage(display);
    if (image == nullptr) throw std::runtime_error("no cursor image");
    CursorPicture picture{image->width, image->height, image->xhot, image->yhot, true};
    for (int i = 0; i < image->width * image->height; ++i) {
        if ((image->pixels[i] >> 24) != 0) picture.blank = false;
    }
    XFree(image);
    return picture;
}

struct FocusTaker::State {
    Display* display = nullptr;
    Window window = 0;
};

FocusTaker::FocusTaker() : state_(std::make_unique<State>()) {
    state_->display = XOpenDisplay(nullptr);
    if (state_->display == nullptr) throw std::runtime_error("no X display");
    Display* display = state_->display;
    state_->window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 200, 200, 0, 0, 0);
    XMapRaised(display, state_->window);
    XSync(display, False);
    XSetInputFocus(display, state_->window, RevertToPointerRoot, CurrentTime);
    XSync(display, False);
}

FocusTaker::~FocusTaker() {
    XDestroyWindow(state_->display, state_->window);
    XCloseDisplay(state_->display);
}

}  // namespace morvane::viewer::display::testing

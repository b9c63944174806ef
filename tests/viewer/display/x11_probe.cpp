/*
 * Asks the X server directly about the pointer, the cursor image, the focus and client resources,
 * over connections separate from Qt's. The query functions share one connection opened on first
 * use, while each FocusTaker and KeepAboveRequests object opens its own and closes it when
 * destroyed. A display that cannot be opened is reported as std::runtime_error.
 */
#include "tests/viewer/display/x11_probe.h"

#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/Xfixes.h>

#include <X11/Xatom.h>

#include <stdexcept>

namespace morvane::viewer::display::testing {

namespace {

// The static is initialised once, so a failed open is remembered and later calls throw as well.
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
    // The top byte of each ARGB pixel is its opacity: 0x01000000 clears blank, 0x00FFFFFF does
    // not.
    for (int i = 0; i < image->width * image->height; ++i) {
        if ((image->pixels[i] >> 24) != 0) picture.blank = false;
    }
    XFree(image);
    return picture;
}

ClientResources clientResources(unsigned long xid) {
    Display* display = connection();
    int clientCount = 0;
    XResClient* clients = nullptr;
    if (!XResQueryClients(display, &clientCount, &clients))
        throw std::runtime_error("no X-Resource extension");
    XID base = 0;
    for (int i = 0; i < clientCount; ++i) {
        // A client's IDs share the bits outside its mask: with mask 0x1FFFFF, xid 0x2400007
        // reduces to base 0x2400000.
        if ((xid & ~clients[i].resource_mask) == clients[i].resource_base) base = clients[i].resource_base;
    }
    XFree(clients);
    if (base == 0) throw std::runtime_error("no client owns the resource");
    int typeCount = 0;
    XResType* types = nullptr;
    if (!XResQueryClientResources(display, base, &typeCount, &types))
        throw std::runtime_error("no resources of the client");
    ClientResources counted;
    const Atom gc = XInternAtom(display, "GC", False);
    const Atom window = XInternAtom(display, "WINDOW", False);
    // The total takes in every resource type, including those without a field of their own.
    for (int i = 0; i < typeCount; ++i) {
        counted.total += types[i].count;
        if (types[i].resource_type == gc) counted.graphicsContexts += types[i].count;
        if (types[i].resource_type == window) counted.windows += types[i].count;
    }
    XFree(types);
    return counted;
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
    // The server must have handled the mapping first, as focusing a window that is not viewable is
    // a BadMatch error.
    XSync(display, False);
    XSetInputFocus(display, state_->window, RevertToPointerRoot, CurrentTime);
    // Ensures the focus request has been processed before the constructor returns.
    XSync(display, False);
}

FocusTaker::~FocusTaker() {
    XDestroyWindow(state_->display, state_->window);
    XCloseDisplay(state_->display);
}

struct KeepAboveRequests::State {
    Display* display = nullptr;
    Atom state = 0;
    Atom above = 0;
};

KeepAboveRequests::KeepAboveRequests() : state_(std::make_unique<State>()) {
    state_->display = XOpenDisplay(nullptr);
    if (state_->display == nullptr) throw std::runtime_error("no X display");
    state_->state = XInternAtom(state_->display, "_NET_WM_STATE", False);
    state_->above = XInternAtom(state_->display, "_NET_WM_STATE_ABOVE", False);
    // Requests to the window manager are sent to the root window for its substructure.
    XSelectInput(state_->display, DefaultRootWindow(state_->display), SubstructureNotifyMask);
    // From here on the server reports requests; those sent before the object existed are not seen.
    XSync(state_->display, False);
}

KeepAboveRequests::~KeepAboveRequests() {
    XCloseDisplay(state_->display);
}

std::vector<KeepAboveRequests::Request> KeepAboveRequests::take() {
    // The round trip brings in events the server has already sent, so the loop can drain them
    // without blocking.
    XSync(state_->display, False);
    std::vector<Request> requests;
    while (XPending(state_->display) > 0) {
        XEvent event;
        XNextEvent(state_->display, &event);
        // The root's substructure mask also delivers events such as window creation and mapping,
        // which are dropped here.
        if (event.type != ClientMessage || event.xclient.message_type != state_->state) continue;
        const long* data = event.xclient.data.l;
        // One message can change two states at once, so the atom may be in either slot.
        if (static_cast<Atom>(data[1]) != state_->above && static_cast<Atom>(data[2]) != state_->above)
            continue;
        // Action 1 adds the state; any other action is recorded with above false.
        requests.push_back({event.xclient.window, data[0] == 1});
    }
    return requests;
}

}  // namespace morvane::viewer::display::testing

/*
 * Keeps one window fitted to a screen and applies its stacking level and full-screen state. Both
 * settings are remembered while the window is hidden and applied by show(); on a visible window a
 * change acts at once. Stacking goes through a direct X11 message to the window manager, the rest
 * through Qt. An event filter on the window picks out Escape and exposure changes, and a property
 * on it leads back to this object.
 */
#include "viewer/display/monitor_display_window.h"

#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQuickWindow>
#include <QScreen>

#include <xcb/xcb.h>

#include <cstring>
#include <memory>

#include "viewer/display_events.h"

namespace morvane::viewer::display {

namespace {

// Set by the constructor, read by of() and cleared by the destructor.
constexpr const char* displayWindowProperty = "morvaneDisplayWindow";

// Waits for the server's answer, and creates the atom if it doesn't exist yet. A failed request
// gives XCB_ATOM_NONE. XCB replies are allocated with malloc, hence std::free.
xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
            nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// Asks the window manager to keep a shown window above the desktop's other windows, or no longer
// (the desktop's _NET_WM_STATE_ABOVE request). Qt's stays-on-top flag is not used for this: once a
// window has its native window, changing that flag makes Qt's X11 backend replace the native
// window on the next show, and the Vulkan surface made for the old one (the picture's, or the
// waiting screen's scene graph's) is left drawing nowhere.
void requestKeptAbove(QWindow& window, bool above) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    // Does nothing on a platform other than X11. The handle is tested before winId(), which would
    // otherwise create the native window.
    if (x11 == nullptr || window.handle() == nullptr) return;
    xcb_connection_t* connection = x11->connection();
    const auto id = static_cast<xcb_window_t>(window.winId());
    // Fetched only for the root window it names, where the message must be sent.
    std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, id), nullptr), &std::free);
    const xcb_atom_t state = internAtom(connection, "_NET_WM_STATE");
    const xcb_atom_t keepAbove = internAtom(connection, "_NET_WM_STATE_ABOVE");
    if (!geometry || state == XCB_ATOM_NONE || keepAbove == XCB_ATOM_NONE) return;

    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = id;
    event.type = state;
    event.data.data32[0] = above ? 1 : 0;  // add or remove
    event.data.data32[1] = keepAbove;
    event.data.data32[3] = 1;  // asked by an application
    // The window manager listens on the root window with these masks; a message sent to the window
    // itself would not reach it.
    xcb_send_event(connection, 0, geometry->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    // XCB buffers requests, so without the flush this one could wait until something else is sent.
    xcb_flush(connection);
}

}  // namespace

MonitorDisplayWindow::MonitorDisplayWindow(QScreen* screen, const QString& title,
                                           std::unique_ptr<QWindow> window)
    : window_(window ? std::move(window) : std::make_unique<QWindow>()) {
    // The screen must be set before fitScreen() below, which takes its geometry.
    if (screen != nullptr) window_->setScreen(screen);
    window_->setFlags(Qt::Window | Qt::FramelessWindowHint);
    window_->setTitle(title);
    if (auto* quick = qobject_cast<QQuickWindow*>(window_.get())) quick->setColor(Qt::black);
    // Stored as a plain QObject pointer, which of() casts back with a type check.
    window_->setProperty(displayWindowProperty, QVariant::fromValue(static_cast<QObject*>(this)));
    window_->installEventFilter(this);
    fitScreen();
}

MonitorDisplayWindow::~MonitorDisplayWindow() {
    // The window outlives this body, as members are destroyed after it. By then it must neither
    // send events here nor lead of() to a dead object.
    window_->removeEventFilter(this);
    window_->setProperty(displayWindowProperty, QVariant());
}

MonitorDisplayWindow* MonitorDisplayWindow::of(QWindow* window) {
    if (window == nullptr) return nullptr;
    // A window without the property yields a null pointer, which passes through the cast as null.
    return qobject_cast<MonitorDisplayWindow*>(window->property(displayWindowProperty).value<QObject*>());
}

std::string MonitorDisplayWindow::frameText(const QRect& rect) {
    return "{{" + std::to_string(rect.x()) + ", " + std::to_string(rect.y()) + "}, {" +
           std::to_string(rect.width()) + ", " + std::to_string(rect.height()) + "}}";
}

void MonitorDisplayWindow::fitScreen() {
    QScreen* target = window_->screen() != nullptr ? window_->screen() : QGuiApplication::primaryScreen();
    if (target == nullptr) return;
    const QRect old = window_->geometry();
    const QRect wanted = target->geometry();
    // A window already in place is left alone, so the log notes real moves only.
    if (old == wanted) return;
    DisplayEvents::shared().note("Window frame " + frameText(old) + " → " + frameText(wanted));
    window_->setGeometry(wanted);
}

void MonitorDisplayWindow::setLevel(int level) {
    if (level == level_) return;
    const bool wasAbove = level_ > 0;
    level_ = level;
    // The window manager drops a window's state when the window is hidden: show() asks again.
    if (window_->isVisible() && wasAbove != (level_ > 0)) requestKeptAbove(*window_, level_ > 0);
}

void MonitorDisplayWindow::setCovering(bool covering) {
    covering_ = covering;
    if (!window_->isVisible()) return;
    const Qt::WindowStates states = window_->windowStates();
    if (states.testFlag(Qt::WindowFullScreen) == covering) return;
    // Changes the full-screen bit alone, so other states, such as minimized, are kept.
    window_->setWindowStates(covering ? (states | Qt::WindowFullScreen) : (states & ~Qt::WindowFullScreen));
}

void MonitorDisplayWindow::show() {
    if (covering_) {
        window_->showFullScreen();
    } else {
        window_->show();
    }
    // Comes after showing, since the request needs the native window and the window manager has
    // dropped the earlier state.
    if (level_ > 0) requestKeptAbove(*window_, true);
}

void MonitorDisplayWindow::hide() {
    window_->hide();
}

bool MonitorDisplayWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_.get()) {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            // Runs a copy, so the handler may replace `onEscape` during the call.
            if (auto escape = onEscape) escape();
            return true;
        }
        // Only reported, not consumed: the event still goes on to the window.
        if (event->type() == QEvent::Expose) emit exposureChanged(window_->isExposed());
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace morvane::viewer::display

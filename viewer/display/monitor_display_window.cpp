#include "viewer/display/monitor_display_window.h"

#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQuickWindow>
#include <QScreen>

#include "viewer/display_events.h"

namespace morvane::viewer::display {

namespace {

constexpr const char* displayWindowProperty = "morvaneDisplayWindow";

}  // namespace

MonitorDisplayWindow::MonitorDisplayWindow(QScreen* screen, const QString& title,
                                           std::unique_ptr<QWindow> window)
    : window_(window ? std::move(window) : std::make_unique<QWindow>()) {
    if (screen != nullptr) window_->setScreen(screen);
    window_->setFlags(Qt::Window | Qt::FramelessWindowHint);
    window_->setTitle(title);
    if (auto* quick = qobject_cast<QQuickWindow*>(window_.get())) quick->setColor(Qt::black);
    window_->setProperty(displayWindowProperty, QVariant::fromValue(static_cast<QObject*>(this)));
    window_->installEventFilter(this);
    fitScreen();
}

MonitorDisplayWindow::~MonitorDisplayWindow() {
    window_->removeEventFilter(this);
    window_->setProperty(displayWindowProperty, QVariant());
}

MonitorDisplayWindow* MonitorDisplayWindow::of(QWindow* window) {
    if (window == nullptr) return nullptr;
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
    if (old == wanted) return;
    DisplayEvents::shared().note("Window frame " + frameText(old) + " → " + frameText(wanted));
    window_->setGeometry(wanted);
}

void MonitorDisplayWindow::setLevel(int level) {
    if (level == level_) return;
    level_ = level;
    applyLevel();
}

void MonitorDisplayWindow::applyLevel() {
    // Changing the stays-on-top flag of a hidden window that already has its native window loses the
    // Vulkan surface made for that window (every later draw fails with the surface's error); the
    // flag therefore waits until the window shows.
    if (!window_->isVisible()) return;
    const bool onTop = level_ > 0;
    if (window_->flags().testFlag(Qt::WindowStaysOnTopHint) != onTop) {
        window_->setFlag(Qt::WindowStaysOnTopHint, onTop);
    }
}

void MonitorDisplayWindow::setCovering(bool covering) {
    covering_ = covering;
    if (!window_->isVisible()) return;
    const Qt::WindowStates states = window_->windowStates();
    if (states.testFlag(Qt::WindowFullScreen) == covering) return;
    window_->setWindowStates(covering ? (states | Qt::WindowFullScreen) : (states & ~Qt::WindowFullScreen));
}

void MonitorDisplayWindow::show() {
    if (covering_) {
        window_->showFullScreen();
    } else {
        window_->show();
    }
    applyLevel();
}

void MonitorDisplayWindow::hide() {
    window_->hide();
}

bool MonitorDisplayWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_.get()) {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            if (auto escape = onEscape) escape();
            return true;
        }
        if (event->type() == QEvent::Expose) emit exposureChanged(window_->isExposed());
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace morvane::viewer::display

#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWindow>

#include <functional>
#include <memory>
#include <string>

class QScreen;

namespace morvane::viewer::display {

// A borderless window that fills one screen: the picture window and the waiting screen are each
// one (a plain QWindow drawn with Vulkan, a QQuickWindow). It owns its QWindow. Escape goes to
// `onEscape` (consumed even when none is set); every other key reaches the window as usual. The
// window's level is the covering presentation's number: above 0 the window manager is asked to keep
// the shown window above the desktop's own windows. The native window, once made, is kept for the
// window's life. Main thread only.
class MonitorDisplayWindow : public QObject {
    Q_OBJECT

  public:
    // Makes `window` (a plain QWindow when none is given) frameless and black on the screen's
    // geometry, titled `title`; it is not shown.
    MonitorDisplayWindow(QScreen* screen, const QString& title, std::unique_ptr<QWindow> window = nullptr);
    ~MonitorDisplayWindow() override;

    QWindow* window() const noexcept { return window_.get(); }
    QString title() const { return window_->title(); }
    // The window of a QWindow, when it is one of these.
    static MonitorDisplayWindow* of(QWindow* window);

    // Moves the window onto its screen's geometry (the primary screen when it has none), noting
    // the move.
    void fitScreen();

    int level() const noexcept { return level_; }
    // Takes effect on the window once it is shown.
    void setLevel(int level);
    // Full screen for the desktop (its panels hidden behind the window) or plain.
    void setCovering(bool covering);
    // Shows the window on its screen (full screen when covering); hides it.
    void show();
    void hide();
    bool isVisible() const { return window_->isVisible(); }
    bool isExposed() const { return window_->isExposed(); }

    std::function<void()> onEscape;

    // A rectangle as the display log writes frames: {{x, y}, {width, height}}.
    static std::string frameText(const QRect& rect);

    // Escape handling and exposure, on the window's events.
    bool eventFilter(QObject* watched, QEvent* event) override;

  signals:
    // The window was exposed or hidden from view (the stand-in for occlusion).
    void exposureChanged(bool exposed);

  private:
    std::unique_ptr<QWindow> window_;
    int level_ = 0;
    bool covering_ = false;
};

}  // namespace morvane::viewer::display

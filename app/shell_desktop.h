#pragma once

// What the menu-bar application needs of the desktop, behind one seam so that its rules run with
// fakes: modal alerts, the status item, the controls window, bringing the application forward and
// ending the event loop. `QtShellDesktop` is the desktop's own.

#include <QString>

#include <functional>
#include <memory>

class QMenu;
class QQuickItem;

namespace morvane::app {

// The controls window: made once, then only hidden and shown again.
class ControlsWindow {
  public:
    virtual ~ControlsWindow() = default;
    // Shows it, brings it to the front and gives it the keyboard.
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual bool isVisible() const = 0;
    // Called when the user closes the window; closing only hides it.
    std::function<void()> onClose;
};

class ShellDesktop {
  public:
    virtual ~ShellDesktop() = default;

    // A modal alert: returns once the user has dismissed it. Events, signals among them, are
    // handled meanwhile.
    virtual void alert(const QString& message, const QString& informative) = 0;
    // Puts the status item with this menu into the desktop's tray.
    virtual void installStatusItem(QMenu* menu, const QString& title, const QString& symbol) = 0;
    // A window titled `title` around the content `makeContent` builds, sized to that content.
    virtual std::unique_ptr<ControlsWindow> makeControlsWindow(
        const QString& title, const std::function<QQuickItem*()>& makeContent) = 0;
    // Brings the application in front of other applications.
    virtual void activate() = 0;
    // Ends the event loop with this exit code.
    virtual void exit(int code) = 0;
};

}  // namespace morvane::app

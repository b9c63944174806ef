#pragma once

// The menu-bar application: the status item and its menu, the controls window, launch at login,
// the order of start-up once the event loop runs, and the quit handshake that lets the service stop
// before the process ends. It knows nothing of the Viewer: the entry point configures it with
// callbacks and a few values.
//
// Main thread only, like every callback it calls. The callbacks it is given may hold their owner
// strongly; what the owner stores back into its own callbacks must hold this object weakly.

#include "app/login_launch.h"
#include "app/shell_desktop.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QMenu;
class QQuickItem;

namespace morvane::platform::settings {
class UserDefaults;
}

namespace morvane::app {

// Anything that can switch launch at login (a `LoginLaunch`, or a fake).
class LoginSwitch {
  public:
    virtual ~LoginSwitch() = default;
    virtual void setEnabled(bool enabled) = 0;
    // The autostart entry as the desktop left it: none, switched off by the desktop, or on.
    virtual std::optional<bool> entryState() const = 0;
};

class MenuBarApplication : public QObject {
    Q_OBJECT
  public:
    struct Configuration {
        QString title;
        QString symbol;
        std::function<QQuickItem*()> makeContent;
        std::function<void()> startService;
        std::function<void(std::function<void()> completion)> stopService;
        std::function<QString()> status;
        std::function<bool()> automatic;
        std::function<void()> toggleConnection;
        std::function<void()> refresh;
        std::optional<QString> connectionTitle;
        bool showControlsAtLaunch = false;
        std::function<void()> reopen;
        std::function<void(bool visible)> controlsVisibility;
        std::function<bool()> controlsAtLaunch;
        QList<QAction*> extraItems;
    };

    // Stores the configuration and makes the three menu items; changes no system state.
    MenuBarApplication(Configuration configuration, ShellDesktop& desktop,
                       platform::settings::UserDefaults& defaults, std::unique_ptr<LoginSwitch> login);
    ~MenuBarApplication() override;

    // Launching has finished: status item and menu, launch at login aligned with the preference,
    // the service started, then an alert when the alignment failed (answered while the service
    // already runs, so nobody needs to be there), then the controls-at-launch rule.
    void applicationDidFinishLaunching();
    // The application was opened again while running.
    void applicationShouldHandleReopen();
    // Every request to end the process comes here: the first stops the service once and ends the
    // event loop when that stop completes; later ones change nothing.
    void applicationShouldTerminate();

    // Recomputes the status line, the connection title and the login mark; runs before every
    // opening of the status menu.
    void menuWillOpen();
    // Retitles the status line and the connection item: a tray that reads the menu without
    // announcing an opening shows them as they are. Called at every change of the status.
    void statusDidChange();

    void showControls();
    void hideControls();
    void toggleAutomatic();
    void refreshConnection();
    void quit();
    void toggleLogin();

    // The launch-at-login preference: the stored "true" or "false", else on. It and the autostart
    // entry are one setting, where the desktop's own switch has the last word (see alignLogin).
    bool loginEnabled() const;
    bool terminating() const { return terminating_; }
    QMenu* statusMenu() const { return menu_.get(); }
    QAction* statusLine() const { return statusLine_; }
    QAction* connectionItem() const { return connectionItem_; }
    QAction* loginItem() const { return loginItem_; }

  private:
    void makeStatusMenu();
    std::optional<QString> alignLogin();
    void adoptDesktopSwitch(std::optional<bool> entry);
    void switchLogin(bool enabled);
    void showLoginAlert(const QString& description);
    void applyControlsAtLaunchRule();

    Configuration configuration_;
    ShellDesktop& desktop_;
    platform::settings::UserDefaults& defaults_;
    std::unique_ptr<LoginSwitch> login_;
    std::unique_ptr<QMenu> menu_;
    QAction* statusLine_ = nullptr;
    QAction* connectionItem_ = nullptr;
    QAction* loginItem_ = nullptr;
    std::unique_ptr<ControlsWindow> controls_;
    bool statusItemMade_ = false;
    bool terminating_ = false;
};

// The real switch over a `LoginLaunch`.
class LoginLaunchSwitch : public LoginSwitch {
  public:
    explicit LoginLaunchSwitch(LoginLaunch launch) : launch_(std::move(launch)) {}
    void setEnabled(bool enabled) override { launch_.setEnabled(enabled); }
    std::optional<bool> entryState() const override { return launch_.entryState(); }

  private:
    LoginLaunch launch_;
};

}  // namespace morvane::app

#pragma once

// The desktop's own shell services: QMessageBox alerts kept above other windows, a QSystemTrayIcon
// status item whose menu a left click opens too, made once the desktop has a tray (at once, or
// when a panel starts later), and the controls window as a Qt Quick window, where a right-click
// opens the status menu when the desktop had no tray by then.

#include "app/shell_desktop.h"

#include <QIcon>

#include <memory>

class QSystemTrayIcon;

namespace morvane::app {

class QtShellDesktop : public ShellDesktop {
  public:
    QtShellDesktop();
    ~QtShellDesktop() override;

    void alert(const QString& message, const QString& informative) override;
    void installStatusItem(QMenu* menu, const QString& title, const QString& symbol) override;
    std::unique_ptr<ControlsWindow> makeControlsWindow(
        const QString& title, const std::function<QQuickItem*()>& makeContent) override;
    void activate() override;
    void exit(int code) override;

  private:
    std::unique_ptr<QSystemTrayIcon> tray_;
    QMenu* menu_ = nullptr;
};

// The status item's picture: a small display outline on its stand in a mid-tone grey that reads on
// dark and light panels alike, drawn for 20 x 20 points.
QIcon statusMark();

}  // namespace morvane::app

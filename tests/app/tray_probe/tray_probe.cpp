// The menu-bar application alone in a process of its own, for the tray test: Qt decides at start
// whether a tray exists, so the test starts this program once its mock tray watcher is on the bus.
// Prints "tray=1" or "tray=0" once launching has finished and "stopped" when the service stops.

#include "app/menu_bar_application.h"
#include "app/qt_shell_desktop.h"
#include "platform/settings/file_user_defaults.h"

#include <QApplication>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdio>

namespace {

class NoLogin : public morvane::app::LoginSwitch {
  public:
    void setEnabled(bool) override {}
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    QApplication application(argc, argv);
    application.setQuitOnLastWindowClosed(false);
    morvane::platform::settings::FileUserDefaults defaults(argv[1]);
    morvane::app::QtShellDesktop desktop;
    morvane::app::MenuBarApplication::Configuration configuration;
    configuration.title = "Morvane Viewer";
    configuration.symbol = "display";
    configuration.status = [] { return QString("Ready & waiting"); };
    configuration.connectionTitle = QString("Show Display");
    configuration.stopService = [](std::function<void()> completion) {
        std::printf("stopped\n");
        std::fflush(stdout);
        completion();
    };
    morvane::app::MenuBarApplication shell(std::move(configuration), desktop, defaults,
                                           std::make_unique<NoLogin>());
    QTimer::singleShot(0, [&] {
        shell.applicationDidFinishLaunching();
        std::printf("tray=%d\n", QSystemTrayIcon::isSystemTrayAvailable() ? 1 : 0);
        std::fflush(stdout);
    });
    return application.exec();
}

// The menu-bar application alone in a process of its own, for the tray test, with the Viewer's
// identity, its way of finding a tray and its controls at launch when there is none. Prints "tray=1" or
// "tray=0" once launching has finished, "ready" when the status item was made and "stopped" when the service
// stops. The status line changes to "Listening" half a second after launching, as the Viewer's does once it
// listens.

#include "app/application_identity.h"
#include "app/menu_bar_application.h"
#include "app/qt_shell_desktop.h"
#include "app/silent_session_bus.h"
#include "app/tray_availability.h"
#include "platform/settings/file_user_defaults.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>

namespace {

class NoLogin : public morvane::app::LoginSwitch {
  public:
    void setEnabled(bool) override {}
    std::optional<bool> entryState() const override { return true; }
};

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    morvane::app::prepareApplicationIdentity();
    morvane::app::QtCommandLine qt(argc, argv);
    morvane::app::guardAgainstSilentSessionBus();
    QApplication application(qt.argc(), qt.argv());
    morvane::app::applyApplicationIdentity();
    application.setQuitOnLastWindowClosed(false);
    morvane::platform::settings::FileUserDefaults defaults(argv[1]);
    morvane::app::QtShellDesktop desktop;
    QString status = "Ready & waiting";
    morvane::app::MenuBarApplication::Configuration configuration;
    configuration.title = "Morvane Viewer";
    configuration.symbol = "display";
    configuration.status = [&status] { return status; };
    configuration.connectionTitle = QString("Show Display");
    configuration.showControlsAtLaunch = !morvane::app::TrayAvailability::shared().availableAtStart();
    configuration.stopService = [](std::function<void()> completion) {
        say("stopped");
        completion();
    };
    morvane::app::MenuBarApplication shell(std::move(configuration), desktop, defaults,
                                           std::make_unique<NoLogin>());
    QTimer::singleShot(0, [&] {
        shell.applicationDidFinishLaunching();
        auto& tray = morvane::app::TrayAvailability::shared();
        say(tray.available() ? "tray=1" : "tray=0");
        tray.whenAvailable(&shell, [] { QTimer::singleShot(0, [] { say("ready"); }); });
    });
    QTimer::singleShot(500, [&] {
        status = "Listening";
        shell.statusDidChange();
    });
    return application.exec();
}

#include "app/viewer_entry.h"

#include "app/application_identity.h"
#include "app/controls/support_diagnostics_object.h"
#include "app/controls/viewer_controls.h"
#include "app/menu_bar_application.h"
#include "app/qt_shell_desktop.h"
#include "app/quit_signals.h"
#include "app/shell_shortcuts.h"
#include "app/silent_session_bus.h"
#include "app/single_instance.h"
#include "app/status_title.h"
#include "app/tray_availability.h"
#include "app/updates.h"
#include "app/viewer_application.h"
#include "viewer/display/qt_main_queue.h"
#include "viewer/model/settings_user_defaults.h"

#include <QApplication>
#include <QEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QScreen>
#include <QTimer>

#include <cstdio>
#include <exception>

namespace morvane::app {
namespace {

// The session manager's request to end (logout) arrives as a quit event on the application: it
// goes through the same handshake as every other way out.
class QuitRequestFilter : public QObject {
  public:
    explicit QuitRequestFilter(std::function<void()> quit) : quit_(std::move(quit)) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit) {
            quit_();
            return true;
        }
        return false;
    }

  private:
    std::function<void()> quit_;
};

// The controls window's content: `ViewerControls` over the model on its display page, 560 wide
// and as tall as the primary screen allows, with its support report over the main queue.
std::function<QQuickItem*()> controlsContent(QQmlEngine& engine, viewer::model::ViewerModel& model,
                                             std::shared_ptr<platform::dispatch::Queue> mainQueue) {
    return [&engine, &model, mainQueue]() -> QQuickItem* {
        QScreen* screen = QGuiApplication::primaryScreen();
        std::optional<int> visible;
        if (screen) visible = screen->availableGeometry().height();
        auto support = std::make_unique<SupportDiagnosticsObject>(mainQueue);
        QQmlComponent component(&engine, viewerControlsUrl());
        QObject* made = component.createWithInitialProperties(
            {{"model", QVariant::fromValue(static_cast<QObject*>(&model))},
             {"support", QVariant::fromValue(static_cast<QObject*>(support.get()))},
             {"page", 0},
             {"width", 560},
             {"height", controlsContentHeight(visible)}});
        auto* item = qobject_cast<QQuickItem*>(made);
        if (!item) {
            std::fprintf(stderr, "morvane-viewer: the controls could not be made: %s\n",
                         component.errorString().toUtf8().constData());
            delete made;
            return nullptr;
        }
        // The report lives as long as the content, which the window keeps for the whole run.
        support.release()->setParent(item);
        return item;
    };
}

}  // namespace

int ViewerEntry::main(int argc, char** argv) {
    // The windows speak X11; under a Wayland session they go through XWayland.
    qputenv("QT_QPA_PLATFORM", "xcb");
    prepareApplicationIdentity();
    guardAgainstSilentSessionBus();
    QApplication application(argc, argv);
    applyApplicationIdentity();
    QApplication::setApplicationDisplayName("Morvane Viewer");
    QApplication::setQuitOnLastWindowClosed(false);
    useVulkanSceneGraph();
    try {
        MenuBarApplication* shell = nullptr;
        auto instance = SingleInstance::claim([&shell] {
            if (shell) shell->applicationShouldHandleReopen();
        });
        if (!instance) return 0;  // the running Viewer was asked to show its display

        auto mainQueue = viewer::display::QtMainQueue::create();
        ViewerApplication viewer(mainQueue);
        viewer::model::ViewerModel& model = viewer.model();
        registerControlKit();
        QQmlEngine engine;
        Updates updates;
        viewer::model::SettingsUserDefaults defaults;
        QtShellDesktop desktop;

        MenuBarApplication::Configuration configuration;
        configuration.title = "Morvane Viewer";
        configuration.symbol = "display";
        configuration.makeContent = controlsContent(engine, model, mainQueue);
        configuration.startService = [&model] { model.start(); };
        configuration.stopService = [&model](std::function<void()> completion) {
            model.stop(std::move(completion));
        };
        configuration.status = [&model] { return model.status(); };
        configuration.automatic = [] { return true; };
        configuration.toggleConnection = [&model] { model.showDisplay(); };
        configuration.refresh = [&model] { model.refresh(); };
        configuration.connectionTitle = QString("Show Display");
        // Without a tray nothing else would ever show the controls: they open at the first launch,
        // and later Escape and Ctrl+comma reach them.
        configuration.showControlsAtLaunch = !TrayAvailability::shared().availableAtStart();
        configuration.reopen = [&model] { model.showDisplay(); };
        configuration.controlsVisibility = [&model](bool visible) { model.controlsVisible(visible); };
        configuration.extraItems = updates.menuItems();
        MenuBarApplication menuBar(
            std::move(configuration), desktop, defaults,
            std::make_unique<LoginLaunchSwitch>(LoginLaunch(ApplicationBundle::main())));
        shell = &menuBar;
        QObject::connect(&model, &viewer::model::ViewerModel::statusChanged, &menuBar,
                         &MenuBarApplication::statusDidChange);

        QPointer<MenuBarApplication> weakShell(&menuBar);
        model.setOpenControls([weakShell] {
            if (weakShell) weakShell->showControls();
        });
        model.setHideControls([weakShell] {
            if (weakShell) weakShell->hideControls();
        });

        auto quit = [weakShell] {
            if (weakShell) weakShell->applicationShouldTerminate();
        };
        ShellShortcuts shortcuts(
            [weakShell] {
                if (weakShell) weakShell->showControls();
            },
            quit);
        QuitRequestFilter quitRequests(quit);
        application.installEventFilter(&shortcuts);
        application.installEventFilter(&quitRequests);
        auto quitSignals = QuitSignals::install(mainQueue, quit);

        QTimer::singleShot(0, &application, [&menuBar] { menuBar.applicationDidFinishLaunching(); });
        int result = QApplication::exec();
        application.removeEventFilter(&quitRequests);
        application.removeEventFilter(&shortcuts);
        shell = nullptr;
        return result;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "morvane-viewer: %s\n", error.what());
        return 1;
    }
}

}  // namespace morvane::app

#include "app/viewer_entry.h"

#include "app/application_identity.h"
#include "app/controls/support_diagnostics_object.h"
#include "app/controls/viewer_controls.h"
#include "app/menu_bar_application.h"
#include "app/qt_shell_desktop.h"
#include "app/quit_signals.h"
#include "app/scene_graph_choice.h"
#include "app/shell_shortcuts.h"
#include "app/silent_session_bus.h"
#include "app/single_instance.h"
#include "app/status_title.h"
#include "app/tray_availability.h"
#include "app/updates.h"
#include "app/viewer_application.h"
#include "app/viewer_options.h"
#include "app/x_display_check.h"
#include "link/product_identity.h"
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
#include <optional>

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

// --help and --version print and end; a command line neither Qt nor the Viewer knows ends with the
// usage. None when the Viewer is to run.
std::optional<int> answerOptions(const ViewerOptions& options) {
    switch (options.action) {
        case ViewerOptions::Action::help:
            std::fputs(ViewerOptions::usage().c_str(), stdout);
            return 0;
        case ViewerOptions::Action::version:
            std::printf("%s Viewer %s\n", link::ProductIdentity::name().c_str(),
                        link::ProductIdentity::version().c_str());
            return 0;
        case ViewerOptions::Action::invalid:
            std::fprintf(stderr, "morvane-viewer: unknown option %s\n%s", options.mistake.c_str(),
                         ViewerOptions::usage().c_str());
            return 2;
        case ViewerOptions::Action::run:
            break;
    }
    return std::nullopt;
}

MenuBarApplication::Configuration configuration(QQmlEngine& engine, viewer::model::ViewerModel& model,
                                                std::shared_ptr<platform::dispatch::Queue> mainQueue,
                                                Updates& updates) {
    MenuBarApplication::Configuration configuration;
    configuration.title = "Morvane Viewer";
    configuration.symbol = "display";
    configuration.makeContent = controlsContent(engine, model, std::move(mainQueue));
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
    return configuration;
}

// The tray application's run: the model's windows opened and closed through it, every way out
// through its quit handshake, the event loop until it ends.
int runShell(QApplication& application, MenuBarApplication& menuBar, viewer::model::ViewerModel& model,
             std::shared_ptr<platform::dispatch::Queue> mainQueue) {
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
    auto quitSignals = QuitSignals::install(std::move(mainQueue), quit);

    QTimer::singleShot(0, &application, [&menuBar] { menuBar.applicationDidFinishLaunching(); });
    int result = QApplication::exec();
    application.removeEventFilter(&quitRequests);
    application.removeEventFilter(&shortcuts);
    return result;
}

// The first Viewer of the session runs; a later one asks it to show its display and ends.
int runViewer(QApplication& application) {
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
    MenuBarApplication menuBar(configuration(engine, model, mainQueue, updates), desktop, defaults,
                               std::make_unique<LoginLaunchSwitch>(LoginLaunch(ApplicationBundle::main())));
    shell = &menuBar;
    QObject::connect(&model, &viewer::model::ViewerModel::statusChanged, &menuBar,
                     &MenuBarApplication::statusDidChange);
    int result = runShell(application, menuBar, model, mainQueue);
    shell = nullptr;
    return result;
}

}  // namespace

int ViewerEntry::main(int argc, char** argv) {
    QuitSignals::exitUntilInstalled();
    ViewerOptions options = ViewerOptions::parse(argc, argv);
    if (auto answered = answerOptions(options)) return *answered;
    if (auto problem = XDisplayCheck::problem(options.display)) {
        std::fprintf(stderr, "%s\n", problem->c_str());
        return 1;
    }
    // The windows speak X11; under a Wayland session they go through XWayland.
    qputenv("QT_QPA_PLATFORM", "xcb");
    prepareApplicationIdentity();
    QtCommandLine qt(argc, argv);
    guardAgainstSilentSessionBus();
    QApplication application(qt.argc(), qt.argv());
    applyApplicationIdentity();
    QApplication::setApplicationDisplayName("Morvane Viewer");
    QApplication::setQuitOnLastWindowClosed(false);
    SceneGraphChoice::choose();
    try {
        return runViewer(application);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "morvane-viewer: %s\n", error.what());
        return 1;
    }
}

}  // namespace morvane::app

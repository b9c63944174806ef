// The Viewer's entry point: one application, the main queue over its event loop, one Viewer model
// started once the loop runs, and one way out that SIGINT, SIGTERM and SIGHUP reach as well.

#include "app/quit_signals.h"
#include "app/viewer_application.h"
#include "viewer/display/qt_main_queue.h"

#include <QApplication>

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    // The windows speak X11; under a Wayland session they go through XWayland.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication application(argc, argv);
    QApplication::setApplicationDisplayName("Morvane Viewer");
    QApplication::setQuitOnLastWindowClosed(false);
    try {
        auto mainQueue = morvane::viewer::display::QtMainQueue::create();
        morvane::app::ViewerApplication viewer(mainQueue);
        auto quitSignals = morvane::app::QuitSignals::install(mainQueue, [&viewer] { viewer.quit(); });
        viewer.startWhenRunning();
        return QApplication::exec();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "morvane-viewer: %s\n", error.what());
        return 1;
    }
}

/*
 * Connects the C++ side of the controls to Qt Quick: it registers the QML types around one shared
 * settings object, gives the resource addresses and selects the graphics API. The first
 * registration call does the work and later calls return the same pointer.
 */
#include "app/controls/viewer_controls.h"

#include "app/controls/control_kit.h"
#include "app/hevc/hevc_check_model.h"

#include <QCoreApplication>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSGRendererInterface>

namespace morvane::app {

ControlSettings* registerControlKit() {
    static ControlSettings* settings = [] {
        auto* shared = new ControlSettings(QCoreApplication::instance());
        qmlRegisterSingletonType<ControlKit>("Morvane.Controls", 1, 0, "ControlKit",
                                             [](QQmlEngine* engine, QJSEngine*) -> QObject* {
                                                 // Runs only when an engine first asks for the
                                                 // singleton, after the static above is set, so the
                                                 // nested call just returns the shared settings. The
                                                 // engine is the parent and deletes its kit.
                                                 return new ControlKit(registerControlKit(), engine);
                                             });
        qmlRegisterType<HEVCCheckModel>("Morvane.Controls", 1, 0, "HEVCCheckModel");
        qmlRegisterUncreatableType<ControlSettings>("Morvane.Controls", 1, 0, "ControlSettings",
                                                    "The kit holds the one settings object.");
        return shared;
    }();
    return settings;
}

QUrl viewerControlsUrl() {
    return QUrl(QStringLiteral("qrc:/morvane/controls/ViewerControls.qml"));
}

QUrl controlKitUrl() {
    return QUrl(QStringLiteral("qrc:/morvane/controls/"));
}

void useVulkanSceneGraph() {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Vulkan);
}

}  // namespace morvane::app

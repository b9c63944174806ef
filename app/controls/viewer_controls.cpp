#include "app/controls/viewer_controls.h"

#include "app/controls/control_settings.h"

#include <QCoreApplication>
#include <QQuickWindow>
#include <QSGRendererInterface>

// Made by the module's build from the types' declarations.
void qml_register_types_Morvane_Controls();

namespace morvane::app {

ControlSettings* registerControlKit() {
    static ControlSettings* settings = [] {
        // The module lives in this static library; naming its registration keeps it linked.
        qml_register_types_Morvane_Controls();
        return new ControlSettings(QCoreApplication::instance());
    }();
    return settings;
}

QUrl viewerControlsUrl() {
    return QUrl(QStringLiteral("qrc:/qt-project.org/imports/Morvane/Controls/ViewerControls.qml"));
}

void useVulkanSceneGraph() {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Vulkan);
}

}  // namespace morvane::app

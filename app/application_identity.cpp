#include "app/application_identity.h"

#include <QCoreApplication>
#include <QGuiApplication>

#ifndef MORVANE_APPLICATION_ID
#define MORVANE_APPLICATION_ID "org.morvane.Viewer"
#endif

namespace morvane::app {

void prepareApplicationIdentity() {
    QCoreApplication::setApplicationName(QStringLiteral("Morvane Viewer"));
    // Qt's X11 backend reads the instance name when it makes the first window; without it the name
    // would be the executable's.
    qputenv("RESOURCE_NAME", MORVANE_APPLICATION_ID);
}

void applyApplicationIdentity() {
    QGuiApplication::setDesktopFileName(QStringLiteral(MORVANE_APPLICATION_ID));
    QGuiApplication::setWindowIcon(applicationIcon());
}

QIcon applicationIcon() {
    return QIcon(QStringLiteral(":/org/morvane/Viewer/viewer_icon.svg"));
}

}  // namespace morvane::app

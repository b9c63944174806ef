/*
 * Builds the Qt Quick view for the waiting screen, sets it up fully before loading the scene, and
 * hands ownership to the caller. A scene that fails to load ends in an exception, so a returned
 * view is ready to show.
 */
#include "viewer/display/monitor_screen.h"

#include "link/product_identity.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QScreen>
#include <QVariantMap>

#include <stdexcept>

namespace morvane::viewer::display {

QUrl MonitorScreen::sourceUrl() {
    return QUrl(QStringLiteral("qrc:/morvane/display/MonitorScreen.qml"));
}

std::unique_ptr<QQuickView> MonitorScreen::makeWindow(MonitorScreenState* state, QScreen* screen) {
    auto window = std::make_unique<QQuickView>();
    window->setTitle(QString::fromUtf8(title));
    window->setFlags(Qt::Window | Qt::FramelessWindowHint);
    window->setColor(Qt::black);
    window->setResizeMode(QQuickView::SizeRootObjectToView);
    // Without a screen the view keeps Qt's default screen and geometry.
    if (screen) {
        window->setScreen(screen);
        window->setGeometry(screen->geometry());
    }
    // Initial properties take effect only when the root object is created, so they must be set
    // before setSource().
    window->setInitialProperties({{"screenState", QVariant::fromValue(state)},
                                  {"productName", QString::fromStdString(link::ProductIdentity::name())}});
    window->setSource(sourceUrl());
    // A `qrc:` source loads synchronously, so the status is already final here.
    if (window->status() != QQuickView::Ready) {
        QStringList errors;
        for (const QQmlError& error : window->errors())
            errors << error.toString();
        // The scene is part of the program: failing to load it is a build fault.
        throw std::logic_error("The waiting screen does not load: " + errors.join("; ").toStdString());
    }
    return window;
}

}  // namespace morvane::viewer::display

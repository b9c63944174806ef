#include "viewer/display/monitor_screen.h"

#include "link/product_identity.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QScreen>
#include <QVariantMap>

#include <stdexcept>

// Made by the module's build from the types' declarations.
void qml_register_types_Morvane_Display();

namespace morvane::viewer::display {

QUrl MonitorScreen::sourceUrl() {
    // The module lives in this static library; naming its registration keeps it linked.
    static const bool registered = (qml_register_types_Morvane_Display(), true);
    (void)registered;
    return QUrl(QStringLiteral("qrc:/qt-project.org/imports/Morvane/Display/MonitorScreen.qml"));
}

std::unique_ptr<QQuickView> MonitorScreen::makeWindow(MonitorScreenState* state, QScreen* screen) {
    auto window = std::make_unique<QQuickView>();
    window->setTitle(QString::fromUtf8(title));
    window->setFlags(Qt::Window | Qt::FramelessWindowHint);
    window->setColor(Qt::black);
    window->setResizeMode(QQuickView::SizeRootObjectToView);
    if (screen) {
        window->setScreen(screen);
        window->setGeometry(screen->geometry());
    }
    window->setInitialProperties({{"screenState", QVariant::fromValue(state)},
                                  {"productName", QString::fromStdString(link::ProductIdentity::name())}});
    window->setSource(sourceUrl());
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

#include "viewer/display/monitor_screen.h"

#include "link/product_identity.h"

#include <QEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QScreen>
#include <QVariantMap>

#include <stdexcept>

// Made by the module's build from the types' declarations.
void qml_register_types_Morvane_Display();

namespace morvane::viewer::display {

namespace {

// Keeps the scene graph's swap chain over the window's hides. Qt Quick's render loop takes a hidden
// or unexposed window off its list and makes a new swap chain when it is exposed again, and the X11
// swap chain of the Vulkan driver leaves an X graphics context and other resources behind each
// time: a Viewer that showed the waiting screen after every session would run out of X resource
// ids. The loop is not told of the hide, so it keeps the window and its swap chain; the scene
// draws only when its state changes, and the window system ignores the window while unmapped.
class SwapchainKeeper : public QObject {
  public:
    explicit SwapchainKeeper(QWindow* window) : QObject(window), window_(window) {
        window_->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != window_) return false;
        return event->type() == QEvent::Hide || (event->type() == QEvent::Expose && !window_->isExposed());
    }

  private:
    QWindow* window_;
};

}  // namespace

QUrl MonitorScreen::sourceUrl() {
    // The module lives in this static library; naming its registration keeps it linked.
    static const bool registered = (qml_register_types_Morvane_Display(), true);
    (void)registered;
    return QUrl(QStringLiteral("qrc:/qt-project.org/imports/Morvane/Display/MonitorScreen.qml"));
}

std::unique_ptr<QQuickView> MonitorScreen::makeWindow(MonitorScreenState* state, QScreen* screen) {
    auto window = std::make_unique<QQuickView>();
    new SwapchainKeeper(window.get());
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

#include "app/tray_availability.h"

#include "platform/power/dbus_bus.h"
#include "platform/power/dbus_service.h"

#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>

#include <X11/Xlib.h>

#include <string>

namespace morvane::app {
namespace {

const QString watcherName = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");

}  // namespace

TrayAvailability& TrayAvailability::shared() {
    // Parented to nothing and never destroyed before the application: it outlives every window.
    static auto* answer = new TrayAvailability();
    return *answer;
}

TrayAvailability::TrayAvailability() {
    retry_.setInterval(std::chrono::milliseconds(platform::power::DbusService::absentFor));
    connect(&retry_, &QTimer::timeout, this, [this] { connectBus(); });
    connectBus();
    // Qt picks XEmbed when it finds no D-Bus tray at its first look, which it then keeps. That look
    // asks the session bus without a bound, so it is made only over a bus that has answered.
    if (!available_ && bus_.isConnected() && xembedTrayPresent()) available_ = true;
    atStart_ = available_;
}

TrayAvailability::~TrayAvailability() = default;

void TrayAvailability::connectBus() {
    bus_ = platform::power::DbusBus::session();
    if (!bus_.isConnected()) {
        retry_.start();
        return;
    }
    retry_.stop();
    watcher_ = std::make_unique<platform::power::DbusService>(bus_, watcherName);
    serviceWatcher_ =
        new QDBusServiceWatcher(watcherName, bus_, QDBusServiceWatcher::WatchForRegistration, this);
    connect(serviceWatcher_, &QDBusServiceWatcher::serviceRegistered, this, [this] { askHost(); });
    bus_.connect(watcherName, watcherPath, watcherName, QStringLiteral("StatusNotifierHostRegistered"), this,
                 SLOT(hostRegistered()));
    askHost();
}

void TrayAvailability::hostRegistered() {
    askHost();
}

void TrayAvailability::askHost() {
    if (available_ || !watcher_) return;
    auto reply =
        watcher_->call(watcherPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                       {watcherName, QStringLiteral("IsStatusNotifierHostRegistered")});
    if (reply.result != 0 || reply.message.arguments().isEmpty()) return;
    if (reply.message.arguments().first().value<QDBusVariant>().variant().toBool()) becomeAvailable();
}

void TrayAvailability::becomeAvailable() {
    available_ = true;
    // Nothing more to watch: Qt's own item follows a watcher that restarts.
    if (serviceWatcher_) serviceWatcher_->deleteLater();
    serviceWatcher_ = nullptr;
    auto waiting = std::move(waiting_);
    for (auto& [context, ready] : waiting)
        if (context) ready();
}

void TrayAvailability::whenAvailable(QObject* context, std::function<void()> ready) {
    if (available_) {
        ready();
        return;
    }
    waiting_.emplace_back(context, std::move(ready));
}

bool xembedTrayPresent() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 ? x11->display() : nullptr;
    if (display == nullptr) return false;
    std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display));
    Atom atom = XInternAtom(display, selection.c_str(), False);
    return atom != None && XGetSelectionOwner(display, atom) != None;
}

}  // namespace morvane::app

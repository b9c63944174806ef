#pragma once

// Whether the desktop has a tray for the status item, and the moment one appears.
//
// Qt decides once per process whether a D-Bus tray exists and keeps that answer, so an icon made
// before a panel that starts late at login would never reach it. Nothing here touches
// QSystemTrayIcon: a tray counts as there once a StatusNotifierWatcher on the session bus reports a
// registered host, which is watched for as long as none has; or, at start only, when an XEmbed tray
// owns the X screen's tray selection, which Qt then uses for the whole run.
//
// Main thread only, after QApplication. The session bus is reached without waiting for one that
// keeps silent (DbusBus); while it is absent it is asked again every 30 s.

#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

class QDBusServiceWatcher;

namespace morvane::platform::power {
class DbusService;
}

namespace morvane::app {

class TrayAvailability : public QObject {
    Q_OBJECT
  public:
    // The process's one answer, made at the first call.
    static TrayAvailability& shared();
    ~TrayAvailability() override;

    // Whether a tray existed when the answer was made (the controls-at-launch rule asks this).
    bool availableAtStart() const { return atStart_; }
    bool available() const { return available_; }
    // Calls `ready` once a tray exists: at once when it does now, else when a host registers.
    // Dropped when `context` is gone by then.
    void whenAvailable(QObject* context, std::function<void()> ready);

  private:
    TrayAvailability();
    void connectBus();
    void askHost();
    void becomeAvailable();
    Q_SLOT void hostRegistered();

    QDBusConnection bus_{QString()};
    std::unique_ptr<platform::power::DbusService> watcher_;
    QDBusServiceWatcher* serviceWatcher_ = nullptr;
    QTimer retry_;
    bool available_ = false;
    bool atStart_ = false;
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> waiting_;
};

// Whether an XEmbed tray owns the default X screen's tray selection.
bool xembedTrayPresent();

}  // namespace morvane::app

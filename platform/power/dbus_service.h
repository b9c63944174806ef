#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QString>
#include <QVariant>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace morvane::platform::power {

// One D-Bus service called with a short, fixed time-out. A hung service must never stall the main
// thread twice: once a call has timed out, the service counts as absent for `absentFor`, and calls
// fail at once. Results are 0 or a negative errno: -ENOENT (no such service, object or method, no
// bus, or absent after a time-out), -ETIMEDOUT (no answer in time), -EACCES (the service answered
// with any other error: it refused).
//
// Thread: the thread that owns it (the main thread); calls block for at most `timeout`.
class DbusService {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::chrono::milliseconds timeout{1'000};
    static constexpr std::chrono::seconds absentFor{30};

    DbusService(QDBusConnection bus, QString service, Clock clock = std::chrono::steady_clock::now);

    struct Reply {
        std::int32_t result = 0;
        QDBusMessage message;  // the reply when `result` is 0
    };
    Reply call(const QString& path, const QString& interface, const QString& method,
               const QList<QVariant>& arguments = {});

    // The errno a D-Bus error name stands for (see above).
    static std::int32_t resultOf(const QDBusMessage& reply);

    const QDBusConnection& bus() const { return bus_; }
    const QString& service() const { return service_; }

  private:
    QDBusConnection bus_;
    QString service_;
    Clock clock_;
    std::optional<std::chrono::steady_clock::time_point> absentUntil_;
};

}  // namespace morvane::platform::power

/*
 * Makes blocking D-Bus calls and folds their outcomes into errno codes. A call passes two gates,
 * the absence window and the bus connection, before anything is sent. resultOf then classifies the
 * reply, and a time-out opens the window that later calls check first.
 */
#include "platform/power/dbus_service.h"

#include <QDBusError>

#include <cerrno>

namespace morvane::platform::power {

DbusService::DbusService(QDBusConnection bus, QString service, Clock clock)
    : bus_(std::move(bus)), service_(std::move(service)), clock_(std::move(clock)) {}

std::int32_t DbusService::resultOf(const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ErrorMessage) return 0;
    switch (QDBusError(reply).type()) {
        case QDBusError::NoReply:
        case QDBusError::Timeout:
        case QDBusError::TimedOut:
            return -ETIMEDOUT;
        case QDBusError::ServiceUnknown:
        case QDBusError::NoServer:
        case QDBusError::Disconnected:
        case QDBusError::UnknownObject:
        case QDBusError::UnknownInterface:
        case QDBusError::UnknownMethod:
            return -ENOENT;
        default:
            return -EACCES;
    }
}

DbusService::Reply DbusService::call(const QString& path, const QString& interface, const QString& method,
                                     const QList<QVariant>& arguments) {
    // A time-out noted at second 100 makes calls fail until second 130; the first call from then
    // on clears the mark and tries the service again.
    if (absentUntil_) {
        if (clock_() < *absentUntil_) return {-ENOENT, {}};
        absentUntil_.reset();
    }
    if (!bus_.isConnected()) return {-ENOENT, {}};
    QDBusMessage message = QDBusMessage::createMethodCall(service_, path, interface, method);
    message.setArguments(arguments);
    // Never Qt's default of 25 s: this runs on the main thread.
    QDBusMessage reply = bus_.call(message, QDBus::Block, static_cast<int>(timeout.count()));
    std::int32_t result = resultOf(reply);
    // The clock is read after the blocking call, so the window counts from the time-out.
    if (result == -ETIMEDOUT) absentUntil_ = clock_() + absentFor;
    return {result, reply};
}

}  // namespace morvane::platform::power

/*
 * Sets up python-dbusmock services for the power tests and reads back what was asked of them. A
 * test starts a mock, which waits for its bus name and then adds the methods it needs. The code
 * under test calls it over connections from connect(), and the test reads the recorded calls or
 * inhibitors. The helpers' own calls go over one connection kept by MockServices and block for the
 * reply, with failures reported to the running test.
 */
#pragma once

// Mock logind and screen-saver services on a private bus, reached through Qt D-Bus connections of
// the test's own (both the "system" and the "session" bus are the one private daemon).

#include "tests/support/private_bus.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QThread>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

namespace morvane::testing {

inline const QString mockInterface = "org.freedesktop.DBus.Mock";
inline const QString logindName = "org.freedesktop.login1";
inline const QString logindPath = "/org/freedesktop/login1";
inline const QString sessionPath = "/org/freedesktop/login1/session/auto";
inline const QString screenSaverName = "org.freedesktop.ScreenSaver";
inline const QString screenSaverPath = "/org/freedesktop/ScreenSaver";

// One recorded call of a mock: the method's name and its arguments.
struct MockCall {
    QString method;
    QVariantList arguments;
};

class MockServices {
  public:
    MockServices() : bus_(std::make_unique<PrivateBus>()) { connection_ = connect(); }
    // Qt keeps named connections in a registry of its own, so dropping the member would not close
    // this one.
    ~MockServices() { QDBusConnection::disconnectFromBus(connection_.name()); }

    PrivateBus& bus() { return *bus_; }
    // A new connection to the private bus, as the code under test gets one.
    QDBusConnection connect() {
        // Qt returns the existing connection when a name is used again. The counter, shared by all
        // instances in the process, gives each call a connection of its own.
        static std::atomic<int> counter{0};
        QString name = QString("morvane-test-%1-%2").arg(getpid()).arg(counter++);
        return QDBusConnection::connectToBus(QString::fromStdString(bus_->address()), name);
    }
    QDBusConnection& connection() { return connection_; }

    // With `present` false this waits for the name to disappear, as after a mock was stopped. It
    // polls every 20 ms and gives up with false after 15 seconds.
    bool waitForName(const QString& name, bool present = true) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < deadline) {
            if (connection_.interface()->isServiceRegistered(name).value() == present) return true;
            QThread::msleep(20);
        }
        return false;
    }

    // logind with session "auto", whose SetBrightness runs `brightnessCode` (Python; empty accepts).
    pid_t startLogind(const QString& brightnessCode = "") {
        logind_ = bus_->startMock({"--template", "logind", "--system"});
        // The name appears only once the mock process has connected. Calls made before that would
        // fail.
        EXPECT_TRUE(waitForName(logindName));
        // The arguments are session id, seat, uid, user name and active. The uid must travel as an
        // unsigned 32-bit number, hence the cast.
        call(logindName, logindPath, mockInterface, "AddSession",
             {QString("auto"), QString("seat0"), QVariant::fromValue(static_cast<quint32>(getuid())),
              QString("user"), true});
        // AddMethod takes the interface, name, input signature, output signature and Python body.
        // "ssu" is two strings and an unsigned number, and the empty output means no return value.
        call(logindName, sessionPath, mockInterface, "AddMethod",
             {QString("org.freedesktop.login1.Session"), QString("SetBrightness"), QString("ssu"),
              QString(""), brightnessCode});
        return logind_;
    }

    // The screen saver with Inhibit (a new cookie each time), UnInhibit and SimulateUserActivity.
    pid_t startScreenSaver() {
        // The three arguments are bus name, object path and interface. For the screen saver, the
        // name and the interface are the same string.
        screenSaver_ = bus_->startMock(
            {screenSaverName.toStdString(), screenSaverPath.toStdString(), screenSaverName.toStdString()});
        EXPECT_TRUE(waitForName(screenSaverName));
        // The counter does not exist before the first call, so getattr starts it at 0 and the
        // first cookie is 1. The mock returns what the body leaves in `ret`. Tests rely on the
        // first cookie being 1.
        call(screenSaverName, screenSaverPath, mockInterface, "AddMethod",
             {screenSaverName, QString("Inhibit"), QString("ss"), QString("u"),
              QString("self.cookies = getattr(self, 'cookies', 0) + 1\nret = dbus.UInt32(self.cookies)")});
        call(screenSaverName, screenSaverPath, mockInterface, "AddMethod",
             {screenSaverName, QString("UnInhibit"), QString("u"), QString(""), QString("")});
        call(screenSaverName, screenSaverPath, mockInterface, "AddMethod",
             {screenSaverName, QString("SimulateUserActivity"), QString(""), QString(""), QString("")});
        return screenSaver_;
    }
    pid_t logind() const { return logind_; }
    pid_t screenSaver() const { return screenSaver_; }

    // An error reply fails the test but does not end it, and the reply is still returned. Callers
    // that read arguments must therefore cope with an empty list.
    QDBusMessage call(const QString& service, const QString& path, const QString& interface,
                      const QString& method, const QVariantList& arguments = {}) {
        QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
        message.setArguments(arguments);
        // Blocks this thread for up to 5 seconds without running a Qt event loop.
        QDBusMessage reply = connection_.call(message, QDBus::Block, 5000);
        EXPECT_NE(reply.type(), QDBusMessage::ErrorMessage)
            << method.toStdString() << ": " << reply.errorMessage().toStdString();
        return reply;
    }

    // The calls a mock object recorded, oldest first.
    std::vector<MockCall> calls(const QString& service, const QString& path) {
        QDBusMessage reply = call(service, path, mockInterface, "GetCalls");
        std::vector<MockCall> result;
        if (reply.arguments().isEmpty()) return result;
        // Must be const: QDBusArgument picks its reading functions by constness, and the non-const
        // beginArray and beginStructure are for writing.
        const QDBusArgument list = reply.arguments().first().value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            quint64 time = 0;
            MockCall entry;
            list.beginStructure();
            // The order follows the structure on the wire. The time has to be read to get to the
            // method name, and is then dropped.
            list >> time >> entry.method >> entry.arguments;
            list.endStructure();
            result.push_back(entry);
        }
        list.endArray();
        return result;
    }
    // Keeps the recorded order and covers the time since the mock started or clearCalls last ran.
    std::vector<MockCall> callsOf(const QString& service, const QString& path, const QString& method) {
        std::vector<MockCall> all = calls(service, path), selected;
        for (auto& entry : all)
            if (entry.method == method) selected.push_back(entry);
        return selected;
    }
    void clearCalls(const QString& service, const QString& path) {
        call(service, path, mockInterface, "ClearCalls");
    }

    // logind's inhibitors now: (what, who, why, mode) each.
    std::vector<QStringList> inhibitors() {
        QDBusMessage reply = call(logindName, logindPath, "org.freedesktop.login1.Manager", "ListInhibitors");
        std::vector<QStringList> result;
        if (reply.arguments().isEmpty()) return result;
        const QDBusArgument list = reply.arguments().first().value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            QString what, who, why, mode;
            quint32 uid = 0, pid = 0;
            list.beginStructure();
            // The uid and pid close the structure and are read only to finish it. They are left
            // out of the result, as they differ between runs.
            list >> what >> who >> why >> mode >> uid >> pid;
            list.endStructure();
            result.push_back({what, who, why, mode});
        }
        list.endArray();
        return result;
    }
    // The inhibitor list once it has settled to `count` entries (a closed descriptor is noticed by the
    // service a moment later).
    std::vector<QStringList> inhibitorsWhenCount(std::size_t count) {
        // When the count is not reached in 5 seconds, the last list is returned all the same, so
        // the caller's comparison fails and shows what was there.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        std::vector<QStringList> now = inhibitors();
        while (now.size() != count && std::chrono::steady_clock::now() < deadline) {
            QThread::msleep(20);
            now = inhibitors();
        }
        return now;
    }

  private:
    // Declared before the connection and so destroyed after it: the connection goes first, while
    // the bus object is still alive.
    std::unique_ptr<PrivateBus> bus_;
    QDBusConnection connection_{QString()};
    // Both process ids stay -1 until their mock is started.
    pid_t logind_ = -1;
    pid_t screenSaver_ = -1;
};

}  // namespace morvane::testing

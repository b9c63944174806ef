// The status item as a desktop tray sees it: a mock tray watcher on a private session bus, the
// menu-bar application in a process of its own, its menu read and clicked over D-Bus.

#include "tests/support/private_bus.h"

#include <gtest/gtest.h>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <unistd.h>

#include <filesystem>
#include <map>

namespace morvane::app {
namespace {

const QString watcherName = "org.kde.StatusNotifierWatcher";
const QString watcherPath = "/StatusNotifierWatcher";
const QString mockInterface = "org.freedesktop.DBus.Mock";
const QString menuInterface = "com.canonical.dbusmenu";

struct MenuEntry {
    int id = 0;
    QString label;
    bool enabled = true;
    QString toggleType;
    int toggleState = -1;
};

void readLayout(const QDBusArgument& argument, std::vector<MenuEntry>& entries) {
    MenuEntry entry;
    QVariantMap properties;
    argument.beginStructure();
    argument >> entry.id >> properties;
    entry.label = properties.value("label").toString();
    entry.enabled = properties.value("enabled", true).toBool();
    entry.toggleType = properties.value("toggle-type").toString();
    entry.toggleState = properties.value("toggle-state", -1).toInt();
    if (properties.value("type").toString() == "separator") entry.label = "—";
    if (entry.id != 0) entries.push_back(entry);
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        readLayout(child.variant().value<QDBusArgument>(), entries);
    }
    argument.endArray();
    argument.endStructure();
}

class TrayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        connection = QDBusConnection::connectToBus(QString::fromStdString(bus.address()),
                                                   QString("tray-test-%1").arg(getpid()));
        ASSERT_TRUE(connection.isConnected());
        bus.startMock({watcherName.toStdString(), watcherPath.toStdString(), watcherName.toStdString()});
        ASSERT_TRUE(waitFor([&] {
            return call(watcherName, watcherPath, mockInterface, "GetCalls").type() ==
                   QDBusMessage::ReplyMessage;
        }));
        call(watcherName, watcherPath, mockInterface, "AddMethod",
             {watcherName, QString("RegisterStatusNotifierItem"), QString("s"), QString(""), QString("")});
        call(watcherName, watcherPath, mockInterface, "AddMethod",
             {watcherName, QString("RegisterStatusNotifierHost"), QString("s"), QString(""), QString("")});
        for (auto [name, value] : {std::pair<QString, QVariant>{"IsStatusNotifierHostRegistered", true},
                                   {"ProtocolVersion", 0},
                                   {"RegisteredStatusNotifierItems", QStringList()}})
            call(watcherName, watcherPath, mockInterface, "AddProperty",
                 {watcherName, name, QVariant::fromValue(QDBusVariant(value))});
        char pattern[] = "/tmp/morvane-tray-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        if (probe.state() != QProcess::NotRunning) {
            probe.kill();
            probe.waitForFinished(5000);
        }
        QDBusConnection::disconnectFromBus(connection.name());
        std::filesystem::remove_all(folder);
    }

    QDBusMessage call(const QString& service, const QString& path, const QString& interface,
                      const QString& method, const QVariantList& arguments = {}) {
        QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
        message.setArguments(arguments);
        return connection.call(message, QDBus::Block, 5000);
    }
    template <typename Condition>
    bool waitFor(Condition condition) {
        QElapsedTimer waited;
        waited.start();
        while (!condition()) {
            if (waited.elapsed() > 15000) return false;
            QThread::msleep(20);
        }
        return true;
    }
    // The service name the item registered with the watcher, once it has.
    QString registeredItem() {
        QDBusMessage reply = call(watcherName, watcherPath, mockInterface, "GetCalls");
        if (reply.arguments().isEmpty()) return {};
        const QDBusArgument list = reply.arguments().first().value<QDBusArgument>();
        QString item;
        list.beginArray();
        while (!list.atEnd()) {
            quint64 time = 0;
            QString method;
            QVariantList arguments;
            list.beginStructure();
            list >> time >> method >> arguments;
            list.endStructure();
            if (method == "RegisterStatusNotifierItem" && !arguments.isEmpty())
                item = arguments.first().toString();
        }
        list.endArray();
        return item;
    }
    std::vector<MenuEntry> layout(const QString& item) {
        QDBusMessage reply = call(item, "/MenuBar", menuInterface, "GetLayout", {0, -1, QStringList()});
        std::vector<MenuEntry> entries;
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        if (reply.arguments().size() == 2) readLayout(reply.arguments()[1].value<QDBusArgument>(), entries);
        return entries;
    }
    // What a tray shows of each label: an underscore marks a mnemonic, a doubled one is literal.
    std::vector<QString> labels(const std::vector<MenuEntry>& entries) {
        std::vector<QString> result;
        for (const auto& entry : entries) {
            QString shown;
            for (qsizetype i = 0; i < entry.label.size(); ++i) {
                if (entry.label[i] == '_' && i + 1 < entry.label.size()) ++i;
                shown += entry.label[i];
            }
            result.push_back(shown);
        }
        return result;
    }

    testing::PrivateBus bus;
    QDBusConnection connection{QString()};
    std::filesystem::path folder;
    QProcess probe;
};

TEST_F(TrayTest, TheMenuReachesTheTrayAndItsQuitItemStopsTheService) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(bus.address()));
    environment.insert("QT_QPA_PLATFORM", "xcb");
    probe.setProcessEnvironment(environment);
    probe.start(QString(MORVANE_TRAY_PROBE), {QString::fromStdString((folder / "defaults").string())});
    ASSERT_TRUE(probe.waitForStarted());
    ASSERT_TRUE(probe.waitForReadyRead(15000));
    EXPECT_EQ(probe.readLine().trimmed(), "tray=1");

    QString item;
    ASSERT_TRUE(waitFor([&] { return !(item = registeredItem()).isEmpty(); }));
    call(item, "/MenuBar", menuInterface, "AboutToShow", {0});
    std::vector<MenuEntry> entries = layout(item);
    std::vector<QString> expected = {
        "Ready & waiting",          "—", "Open Controls…",  "Show Display",
        "Refresh Cable Connection", "—", "Launch at Login", "Quit Morvane Viewer"};
    ASSERT_EQ(labels(entries), expected);
    EXPECT_FALSE(entries[0].enabled);
    EXPECT_EQ(entries[6].toggleType, "checkmark");
    EXPECT_EQ(entries[6].toggleState, 1);

    call(item, "/MenuBar", menuInterface, "Event",
         {entries[7].id, QString("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
    ASSERT_TRUE(probe.waitForFinished(10000));
    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(probe.exitCode(), 0);
    EXPECT_EQ(probe.readAllStandardOutput().trimmed(), "stopped");
}

}  // namespace
}  // namespace morvane::app

// The status item as a desktop tray sees it: a mock tray watcher on a private session bus, started
// before the menu-bar application or after it, the application in a process of its own, its item's
// properties and menu read and clicked over D-Bus.

#include "tests/support/private_bus.h"

#include <gtest/gtest.h>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QThread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>

namespace morvane::app {
namespace {

// One string serves twice: as the bus name the mock owns and as the interface under which its
// methods, properties and signal are declared.
const QString watcherName = "org.kde.StatusNotifierWatcher";
const QString watcherPath = "/StatusNotifierWatcher";
const QString mockInterface = "org.freedesktop.DBus.Mock";
const QString menuInterface = "com.canonical.dbusmenu";

// One item of the exported menu, flattened out of its tree. The defaults are the values dbusmenu
// gives to properties that are left out, so an entry sent without "enabled" counts as enabled and
// one without "toggle-state" as neither on nor off (-1).
struct MenuEntry {
    int id = 0;
    QString label;
    bool enabled = true;
    QString toggleType;
    int toggleState = -1;
};

// Reads one node, which is an id, a property map and an array of children, then calls itself for
// each child. Entries therefore land in the order a menu shows them, parents before their
// children. The reads must follow the order of the D-Bus signature, because the argument is a
// stream that moves on with each one.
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
    // Node 0 is the menu's invisible root: it adds no entry, but its children are still read
    // below.
    if (entry.id != 0) entries.push_back(entry);
    argument.beginArray();
    while (!argument.atEnd()) {
        // Each child arrives wrapped in a variant, which has to be opened before its own structure
        // can be read.
        QDBusVariant child;
        argument >> child;
        readLayout(child.variant().value<QDBusArgument>(), entries);
    }
    argument.endArray();
    argument.endStructure();
}

// WCAG relative luminance of an sRGB colour.
double luminance(double red, double green, double blue) {
    // Undoes the sRGB encoding, for channels given as 0 to 255. The panel grey 0x20 is 32 / 255 =
    // 0.125, which becomes about 0.014; 0xf0 becomes about 0.871. For a grey that is also the
    // luminance, since the three weights add up to 1.
    auto linear = [](double channel) {
        channel /= 255;
        return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(red) + 0.7152 * linear(green) + 0.0722 * linear(blue);
}

// The order of the two luminances does not matter. The result runs from 1 for equal ones to 21 for
// black on white, and the added 0.05 keeps the divisor above zero for black.
double contrast(double first, double second) {
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

// A top-level window on the test's X server that is mapped, as a task switcher sees it.
struct ShownWindow {
    std::string instance;
    std::string windowClass;
    unsigned long iconLength = 0;  // of _NET_WM_ICON, in 32-bit items
};

// Lists the root's direct children, which are the programs' own top levels as long as no window
// manager puts frames around them. Windows that are unmapped or carry no class hint are left out.
std::vector<ShownWindow> shownWindows(Display* display) {
    std::vector<ShownWindow> shown;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return shown;
    Atom icon = XInternAtom(display, "_NET_WM_ICON", False);
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable)
            continue;
        XClassHint hint{};
        if (!XGetClassHint(display, children[i], &hint)) continue;
        // The strings are copied here, so Xlib's own can be freed at once.
        ShownWindow window{hint.res_name, hint.res_class};
        XFree(hint.res_name);
        XFree(hint.res_class);
        Atom type = 0;
        int format = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        // Only the length is kept; the pixels are freed straight away. A window without the
        // property still gives Success, but with no data and a length of 0.
        if (XGetWindowProperty(display, children[i], icon, 0, 1 << 20, False, XA_CARDINAL, &type, &format,
                               &window.iconLength, &after, &data) == Success &&
            data)
            XFree(data);
        shown.push_back(window);
    }
    XFree(children);
    return shown;
}

// The tests block on their own bus connection while the application runs in the probe process, so
// a waiting test never stops the application from answering.
class TrayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Connects by address and under a name of its own, so neither the caller's session bus nor
        // Qt's default connection is involved.
        connection = QDBusConnection::connectToBus(QString::fromStdString(bus.address()),
                                                   QString("tray-test-%1").arg(getpid()));
        ASSERT_TRUE(connection.isConnected());
        // mkdtemp writes the final name over the X's, hence an array and not a string literal.
        char pattern[] = "/tmp/morvane-tray-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        // The probe has to be gone before its folder is removed. A test that quit it through the
        // menu finds it already stopped.
        if (probe.state() != QProcess::NotRunning) {
            probe.kill();
            probe.waitForFinished(5000);
        }
        QDBusConnection::disconnectFromBus(connection.name());
        std::filesystem::remove_all(folder);
    }

    // A tray watcher whose host has registered, announced as a real one announces it.
    void startWatcher() {
        bus.startMock({watcherName.toStdString(), watcherPath.toStdString(), watcherName.toStdString()});
        // Waits until the mock answers, since the calls below need it on the bus. An error reply,
        // as for a name nobody owns yet, counts as not there.
        ASSERT_TRUE(waitFor([&] {
            return call(watcherName, watcherPath, mockInterface, "GetCalls").type() ==
                   QDBusMessage::ReplyMessage;
        }));
        // The method must exist before an application tries to register. registeredItem() later
        // finds that call in the mock's log.
        call(watcherName, watcherPath, mockInterface, "AddMethod",
             {watcherName, QString("RegisterStatusNotifierItem"), QString("s"), QString(""), QString("")});
        call(watcherName, watcherPath, mockInterface, "AddMethod",
             {watcherName, QString("RegisterStatusNotifierHost"), QString("s"), QString(""), QString("")});
        // The properties come before the signal, so an application that reacts to the signal by
        // reading them finds the host registered. QDBusVariant makes each value travel as a D-Bus
        // variant, whatever type it holds.
        for (auto [name, value] : {std::pair<QString, QVariant>{"IsStatusNotifierHostRegistered", true},
                                   {"ProtocolVersion", 0},
                                   {"RegisteredStatusNotifierItems", QStringList()}})
            call(watcherName, watcherPath, mockInterface, "AddProperty",
                 {watcherName, name, QVariant::fromValue(QDBusVariant(value))});
        // Sent last, for an application that is already running and waiting for a host.
        call(watcherName, watcherPath, mockInterface, "EmitSignal",
             {watcherName, QString("StatusNotifierHostRegistered"), QString(""), QVariantList()});
    }
    // The bus address is a parameter so that a test can hand the probe a different bus from the
    // one the fixture is connected to.
    void startProbe(const QString& sessionBus) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DBUS_SESSION_BUS_ADDRESS", sessionBus);
        // The X11 platform is forced, because the tests look for the probe's windows on the X
        // server.
        environment.insert("QT_QPA_PLATFORM", "xcb");
        probe.setProcessEnvironment(environment);
        probe.start(QString(MORVANE_TRAY_PROBE), {QString::fromStdString((folder / "defaults").string())});
        ASSERT_TRUE(probe.waitForStarted());
    }
    // The probe's next line of output, empty when none came within 15 s.
    QByteArray nextLine() {
        // Buffered lines are tried first. If "tray=1" and "ready" arrive together, the second call
        // already has its line, and waiting for new output would wait for something that may never
        // come.
        if (!probe.canReadLine() &&
            !waitFor([&] { return probe.waitForReadyRead(50) && probe.canReadLine(); }))
            return {};
        return probe.readLine().trimmed();
    }
    // Gives an invalid QVariant when the call fails, which reads as an empty string further on.
    // The value is unwrapped twice: from the reply's argument, then from the variant that Get
    // returns.
    QVariant property(const QString& item, const QString& name) {
        QDBusMessage reply = call(item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                                  {QString("org.kde.StatusNotifierItem"), name});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
        return reply.arguments().first().value<QDBusVariant>().variant();
    }
    // The largest picture of the item's IconPixmap (ARGB32, bytes in network order).
    QImage iconPixmap(const QString& item) {
        // The argument is const so that beginStructure() picks its reading overload; on a
        // non-const one the same call would start writing.
        const QDBusArgument pixmaps = property(item, "IconPixmap").value<QDBusArgument>();
        QImage largest;
        pixmaps.beginArray();
        while (!pixmaps.atEnd()) {
            int width = 0;
            int height = 0;
            QByteArray bytes;
            pixmaps.beginStructure();
            pixmaps >> width >> height >> bytes;
            pixmaps.endStructure();
            // Keeps the first picture of the greatest width. The byte count has to fit the size,
            // 22 x 22 x 4 = 1936 for example, or the loop below would read past the end. The null
            // image has width 0, so a picture of width 0 is skipped too.
            if (width <= largest.width() || bytes.size() != width * height * 4) continue;
            largest = QImage(width, height, QImage::Format_ARGB32);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    // The bytes of a pixel are alpha, red, green, blue, while qRgba takes alpha
                    // last.
                    const auto* p = reinterpret_cast<const uchar*>(bytes.constData()) + 4 * (y * width + x);
                    largest.setPixel(x, y, qRgba(p[1], p[2], p[3], p[0]));
                }
        }
        pixmaps.endArray();
        return largest;
    }
    // Blocks for 5 s at most. Failure and timeout come back as an error message and not as an
    // exception, so callers look at the reply's type or its arguments.
    QDBusMessage call(const QString& service, const QString& path, const QString& interface,
                      const QString& method, const QVariantList& arguments = {}) {
        QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
        message.setArguments(arguments);
        return connection.call(message, QDBus::Block, 5000);
    }
    template <typename Condition>
    bool waitFor(Condition condition) {
        // The condition is tried before the clock is read, so it runs at least once. A slow
        // condition can carry the wait past 15 s, as the limit is only looked at between tries.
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
        // Stays empty until a registration is logged; after several, the last one wins.
        QString item;
        list.beginArray();
        while (!list.atEnd()) {
            // The time is not used, but it has to be read to reach the fields behind it.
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
        // Asks for everything below the root: parent 0, depth -1 for no limit, and no property
        // names, which means all of them. The reply holds a revision and then the layout, hence
        // the index 1 below.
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
                // Skips one underscore and takes the next character as it is: "_Quit" gives "Quit"
                // and "a__b" gives "a_b". An underscore at the very end has nothing to mark and
                // stays.
                if (entry.label[i] == '_' && i + 1 < entry.label.size()) ++i;
                shown += entry.label[i];
            }
            result.push_back(shown);
        }
        return result;
    }

    // Declared first and so destroyed last, after the connection and the probe that use its
    // address.
    testing::PrivateBus bus;
    // QDBusConnection has no default constructor; this unconnected one is replaced in SetUp.
    QDBusConnection connection{QString()};
    std::filesystem::path folder;
    QProcess probe;
};

TEST_F(TrayTest, AWatcherThatWasThereFirstGetsTheItemItsTitlesAndALegibleMark) {
    startWatcher();
    startProbe(QString::fromStdString(bus.address()));
    EXPECT_EQ(nextLine(), "tray=1");
    EXPECT_EQ(nextLine(), "ready");

    QString item;
    // The condition also stores the name, so item holds the registered one once the wait succeeds.
    ASSERT_TRUE(waitFor([&] { return !(item = registeredItem()).isEmpty(); }));
    EXPECT_EQ(property(item, "Title").toString(), "Morvane Viewer");
    // Read without announcing an opening, as some hosts do: the titles are already right, and
    // follow the status as it changes.
    ASSERT_TRUE(waitFor([&] {
        auto entries = labels(layout(item));
        return !entries.empty() && entries[0] == "Listening";
    }));
    std::vector<MenuEntry> entries = layout(item);
    std::vector<QString> expected = {"Listening",
                                     "—",
                                     "Open Controls…",
                                     "Show Display",
                                     "Refresh Cable Connection",
                                     "—",
                                     "Launch at Login",
                                     "Quit Morvane Viewer"};
    // The numbered entries below depend on this exact order and count, so a mismatch ends the test
    // here.
    ASSERT_EQ(labels(entries), expected);
    EXPECT_FALSE(entries[0].enabled);
    EXPECT_EQ(entries[6].toggleType, "checkmark");
    EXPECT_EQ(entries[6].toggleState, 1);

    // The mark's colour is the mean of the pixels that are at least half opaque. Transparent ones
    // and faint edges would pull in colours that hardly show on a panel.
    QImage mark = iconPixmap(item);
    ASSERT_FALSE(mark.isNull());
    double sum[3] = {0, 0, 0};
    int counted = 0;
    for (int y = 0; y < mark.height(); ++y)
        for (int x = 0; x < mark.width(); ++x) {
            QRgb pixel = mark.pixel(x, y);
            if (qAlpha(pixel) < 128) continue;
            sum[0] += qRed(pixel);
            sum[1] += qGreen(pixel);
            sum[2] += qBlue(pixel);
            ++counted;
        }
    // Also guards the divisions below against a count of zero.
    ASSERT_GT(counted, 0);
    double mean = luminance(sum[0] / counted, sum[1] / counted, sum[2] / counted);
    double onDark = contrast(mean, luminance(0x20, 0x20, 0x20));
    double onLight = contrast(mean, luminance(0xf0, 0xf0, 0xf0));
    std::printf("tray mark %dx%d: contrast %.2f:1 on #202020, %.2f:1 on #f0f0f0\n", mark.width(),
                mark.height(), onDark, onLight);
    // Both limits together ask for a middle tone. Against #202020 the luminance must be at least 3
    // x 0.064 - 0.05 = 0.14, against #f0f0f0 at most 0.921 / 3 - 0.05 = 0.26.
    EXPECT_GE(onDark, 3.0);
    EXPECT_GE(onLight, 3.0);
    // The mark on both panels, enlarged, beside the test program for a person to look at.
    QImage panels(mark.width() * 16, mark.height() * 8, QImage::Format_ARGB32);
    QPainter painter(&panels);
    painter.fillRect(0, 0, panels.width() / 2, panels.height(), QColor(0x20, 0x20, 0x20));
    painter.fillRect(panels.width() / 2, 0, panels.width() / 2, panels.height(), QColor(0xf0, 0xf0, 0xf0));
    // Eight times the size by plain pixel repetition, so single pixels stay visible. Each half of
    // the picture is as wide as one enlarged mark.
    QImage large = mark.scaled(mark.size() * 8);
    painter.drawImage(0, 0, large);
    painter.drawImage(panels.width() / 2, 0, large);
    // Painting has to end before the image is saved.
    painter.end();
    panels.save("tray_mark_panels.png");

    // Clicks the last entry, the one that quits. Its id comes from the layout just read, since the
    // application hands the ids out.
    call(item, "/MenuBar", menuInterface, "Event",
         {entries[7].id, QString("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u});
    ASSERT_TRUE(probe.waitForFinished(10000));
    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(probe.exitCode(), 0);
    // The first two lines were taken by nextLine(), so only what the probe printed after them is
    // left here.
    EXPECT_EQ(probe.readAllStandardOutput().trimmed(), "stopped");
}

// A panel that starts late at login. Until then the controls are the way in, in a window that
// carries the application's identity.
TEST_F(TrayTest, AWatcherThatComesLaterGetsTheItem) {
    startProbe(QString::fromStdString(bus.address()));
    EXPECT_EQ(nextLine(), "tray=0");
    // The deleter closes the connection even when an ASSERT leaves the test early.
    std::unique_ptr<Display, decltype(&XCloseDisplay)> display(XOpenDisplay(nullptr), &XCloseDisplay);
    ASSERT_TRUE(display);
    std::vector<ShownWindow> ours;
    ASSERT_TRUE(waitFor([&] {
        // Each try starts from an empty list, so ours describes a single look at the screen.
        ours.clear();
        for (const auto& window : shownWindows(display.get()))
            if (window.instance == "org.morvane.Viewer") ours.push_back(window);
        return !ours.empty();
    }));
    EXPECT_EQ(ours[0].windowClass, "Morvane Viewer");
    EXPECT_GT(ours[0].iconLength, 2u);  // width, height and the pixels of at least one picture

    startWatcher();
    EXPECT_EQ(nextLine(), "ready");
    QString item;
    ASSERT_TRUE(waitFor([&] { return !(item = registeredItem()).isEmpty(); }));
    EXPECT_EQ(property(item, "Title").toString(), "Morvane Viewer");
}

// Only an XEmbed tray at start: Qt uses it (its icon window waits unmapped for the tray to embed
// it), and the controls do not open.
TEST_F(TrayTest, AnXEmbedTrayAtStartIsUsed) {
    std::unique_ptr<Display, decltype(&XCloseDisplay)> display(XOpenDisplay(nullptr), &XCloseDisplay);
    ASSERT_TRUE(display);
    // Never mapped: the window is only there to own the selection that marks a running tray.
    Window tray = XCreateSimpleWindow(display.get(), DefaultRootWindow(display.get()), 0, 0, 1, 1, 0, 0, 0);
    // The selection is named after the screen, _NET_SYSTEM_TRAY_S0 for screen 0.
    std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display.get()));
    XSetSelectionOwner(display.get(), XInternAtom(display.get(), selection.c_str(), False), tray,
                       CurrentTime);
    // Xlib buffers requests. Without this the probe could start before the server knows of the
    // tray's owner.
    XSync(display.get(), False);
    startProbe(QString::fromStdString(bus.address()));
    EXPECT_EQ(nextLine(), "tray=1");
    EXPECT_EQ(nextLine(), "ready");
    // shownWindows() leaves out unmapped windows, so Qt's waiting icon window does not count as an
    // open one.
    for (const auto& window : shownWindows(display.get()))
        EXPECT_NE(window.instance, "org.morvane.Viewer");
    XDestroyWindow(display.get(), tray);
}

// A session bus that takes connections and never answers (a stopped daemon) holds nothing: the
// application finishes launching without a tray.
TEST_F(TrayTest, ASilentSessionBusDoesNotHoldTheLaunch) {
    std::string path = (folder / "silent-bus").string();
    // Nothing ever accepts on this socket. The kernel still completes connections into the
    // backlog, so a client gets through and then waits for an answer that does not come.
    int silent = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(silent, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The last byte stays zero from the initialisation and ends the path.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(silent, 8), 0);
    startProbe(QString::fromStdString("unix:path=" + path));
    // The 15 s of nextLine() are the limit for the launch. The socket stays open until then, since
    // closing it would turn the silence into a disconnect.
    EXPECT_EQ(nextLine(), "tray=0");
    close(silent);
}

}  // namespace
}  // namespace morvane::app

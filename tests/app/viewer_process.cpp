/*
 * Starts the real Viewer in a temporary home and watches it from outside, through its process
 * state and the X server. SetUp lays out the home, start() points the program's environment at it,
 * and the showsWindow functions poll the screen until a matching window is mapped. Tests wait for
 * such a window before they send signals or start a second instance. TearDown stops both processes
 * before it removes the home they use.
 */
#include "tests/app/viewer_process.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <QElapsedTimer>
#include <QThread>

#include <signal.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>

namespace morvane::app {
namespace {

const std::string waitingScreenTitle = "Morvane — No signal";

// Gives an empty string when the window has no UTF-8 title. At most 256 units of 32 bits are read,
// 1024 bytes, which is plenty for comparing the beginning.
std::string windowTitle(Display* display, Window window) {
    Atom name = XInternAtom(display, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(display, window, name, 0, 256, False, utf8, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr) {
        title.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    return title;
}

// A mapped top-level window, larger than Qt's helper windows, whose title begins with `title` (Qt
// adds the application's name; there is no window manager, so top levels are the root's children).
bool windowMapped(const std::string& title) {
    // Each look opens and closes a connection of its own, so nothing is held between polls.
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    bool found = false;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && !found; ++i) {
            XWindowAttributes attributes{};
            // The order matters: the attributes are only filled in once the first call succeeds.
            // rfind with position 0 can match at the start only, so it tests for a prefix.
            found = XGetWindowAttributes(display, children[i], &attributes) &&
                    attributes.map_state == IsViewable && attributes.width > 16 &&
                    windowTitle(display, children[i]).rfind(title, 0) == 0;
        }
        if (children) XFree(children);
    }
    XCloseDisplay(display);
    return found;
}

}  // namespace

void ViewerProcessFixture::SetUp() {
    char pattern[] = "/tmp/morvane-viewer-process-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    home = pattern;
    std::filesystem::create_directories(home / "config" / "Morvane");
    std::filesystem::create_directories(home / "runtime");
    // A runtime folder is meant to be open to its owner alone, as XDG asks.
    std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all);
    // The stream is a temporary that closes at the end of the statement, so the settings are on
    // disk before a program starts.
    std::ofstream(home / "config" / "Morvane" / "settings.ini")
        << "[General]\nlaunchAtLoginEnabled=false\nhasOpenedMenuBarControls=true\n";
}

void ViewerProcessFixture::TearDown() {
    for (QProcess* process : {&viewer, &second})
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(5000);
        }
    std::filesystem::remove_all(home);
}

void ViewerProcessFixture::start(QProcess& process, const QStringList& arguments,
                                 const std::map<QString, QString>& environment) {
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    variables.insert("HOME", QString::fromStdString(home.string()));
    variables.insert("XDG_CONFIG_HOME", QString::fromStdString((home / "config").string()));
    variables.insert("XDG_DATA_HOME", QString::fromStdString((home / "data").string()));
    variables.insert("XDG_RUNTIME_DIR", QString::fromStdString((home / "runtime").string()));
    variables.insert("VK_ICD_FILENAMES", MORVANE_LAVAPIPE_ICD);
    // In the sanitizer build the program is checked for memory errors, not for the leaks the
    // Vulkan driver leaves at exit, which no suppression can name.
    variables.insert("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1");
    // Applied last, so a test can replace or remove what was set above.
    for (const auto& [name, value] : environment) {
        if (value.isEmpty())
            variables.remove(name);
        else
            variables.insert(name, value);
    }
    process.setProcessEnvironment(variables);
    process.start(QString(MORVANE_VIEWER_PROGRAM), arguments);
    ASSERT_TRUE(process.waitForStarted(10000));
}

bool ViewerProcessFixture::run(QProcess& process, const QStringList& arguments,
                               const std::map<QString, QString>& environment) {
    // A failed ASSERT in start() returns from start() only. The wait below then gives false, as
    // the process is not running.
    start(process, arguments, environment);
    return process.waitForFinished(30000);
}

bool ViewerProcessFixture::showsWaitingScreen(const QProcess& process) {
    return showsWindow(process, waitingScreenTitle);
}

bool ViewerProcessFixture::showsWindow(const QProcess& process, const std::string& title) {
    QElapsedTimer waited;
    waited.start();
    // The window is found by its title alone, anywhere on the screen; the process is only asked
    // whether it still runs.
    while (!windowMapped(title)) {
        if (process.state() == QProcess::NotRunning || waited.elapsed() > 60000) return false;
        QThread::msleep(50);
    }
    return true;
}

void ViewerProcessFixture::expectQuitWithZero(QProcess& process) {
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(30000));
    // NormalExit shows that the program handled the signal and left by itself; a process killed by
    // SIGTERM would report CrashExit.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << process.readAllStandardError().toStdString();
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
}

ViewerProcessFixture::Screen ViewerProcessFixture::grab(const std::string& name) {
    std::filesystem::path folder = MORVANE_SCREENSHOTS;
    std::filesystem::create_directories(folder);
    // The raw pixels go into the home and vanish with it, while the PNG stays in the screenshots
    // folder.
    std::filesystem::path raw = home / (name + ".bgra");
    QProcess grabber;
    grabber.start(MORVANE_GRAB_PROGRAM, {"--bgra", QString::fromStdString(raw.string()),
                                         QString::fromStdString((folder / (name + ".png")).string())});
    // Returned as it is when a step fails: width and height 0 and no pixels.
    Screen screen;
    if (!grabber.waitForFinished(30000) || grabber.exitCode() != 0) return screen;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return screen;
    // The size is asked from the X server; the file supplies only the pixels.
    screen.width = static_cast<std::uint32_t>(DisplayWidth(display, DefaultScreen(display)));
    screen.height = static_cast<std::uint32_t>(DisplayHeight(display, DefaultScreen(display)));
    XCloseDisplay(display);
    std::ifstream file(raw, std::ios::binary);
    screen.bgra.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return screen;
}

}  // namespace morvane::app

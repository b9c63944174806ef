/*
 * Drives MenuBarApplication with fakes for the defaults, the login switch, the controls window and
 * the desktop. A Shell joins them: the application calls out through the configuration's callbacks
 * and through the fakes, these record what they were asked, and the tests compare the records,
 * often including their order. The menu exists only after applicationDidFinishLaunching, so tests
 * that use its items call that first. The AutostartSwitch tests put a LoginLaunchSwitch over a
 * temporary folder in place of the fake and carry the stored values from one Shell to the next, as
 * a restart would.
 */
#include "app/menu_bar_application.h"
#include "app/login_launch.h"
#include "app/status_title.h"

#include "link/varno_error.h"
#include "platform/settings/user_defaults.h"

#include <gtest/gtest.h>
#include <QAction>
#include <QMenu>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

namespace morvane::app {
namespace {

// Keeps the preferences in a map that the tests also use directly, to seed a value before
// launching or to see what was stored.
class FakeDefaults : public platform::settings::UserDefaults {
  public:
    // A key that was never stored gives no value instead of an empty text, since the application
    // treats an absent preference as a case of its own.
    std::optional<std::string> text(const std::string& key) const override {
        auto found = values.find(key);
        if (found == values.end()) return std::nullopt;
        return found->second;
    }
    void setText(const std::string& key, const std::string& value) override { values[key] = value; }
    void remove(const std::string& key) override { values.erase(key); }
    // The flag changes only this answer. setText still stores the value, like a preference that
    // holds for this run but does not reach the disk.
    std::optional<std::string> saveError() const override {
        if (failWrites) return "Could not save the settings.";
        return std::nullopt;
    }

    std::map<std::string, std::string> values;
    bool failWrites = false;
};

class FakeLogin : public LoginSwitch {
  public:
    void setEnabled(bool enabled) override {
        // Recorded before the throw, so a failed attempt appears in calls too, while entry keeps
        // its earlier state.
        calls.push_back(enabled);
        if (failure) throw link::VarnoError(*failure);
        // Switching off leaves no entry at all, not an entry that says false.
        entry = enabled ? std::optional<bool>(true) : std::nullopt;
    }
    std::optional<bool> entryState() const override { return entry; }
    std::vector<bool> calls;
    // While this is set, each setEnabled throws it as a VarnoError; reset it to let the next
    // switch succeed.
    std::optional<std::string> failure;
    std::optional<bool> entry;
};

class FakeWindow : public ControlsWindow {
  public:
    void show() override {
        visible = true;
        ++shown;
    }
    // Does not call onClose. A test that plays the close button calls that itself.
    void hide() override { visible = false; }
    bool isVisible() const override { return visible; }
    bool visible = false;
    // Counts calls of show, also those made while the window is already visible.
    int shown = 0;
};

class FakeDesktop : public ShellDesktop {
  public:
    // Joins both texts with " | " so that one comparison covers them. duringAlert then runs inside
    // the call, which lets a test act while the application is still waiting for the alert to
    // return.
    void alert(const QString& message, const QString& informative) override {
        alerts.push_back((message + " | " + informative).toStdString());
        if (duringAlert) duringAlert();
    }
    void installStatusItem(QMenu* menu, const QString& title, const QString&) override {
        installedMenu = menu;
        installedTitle = title;
    }
    std::unique_ptr<ControlsWindow> makeControlsWindow(const QString&,
                                                       const std::function<QQuickItem*()>&) override {
        ++windowsMade;
        auto window = std::make_unique<FakeWindow>();
        // The caller owns the window; this pointer is only for looking at it while the application
        // keeps it.
        lastWindow = window.get();
        return window;
    }
    void activate() override {}
    // Only records the code. The process goes on, so a test can check when the exit was asked for.
    void exit(int code) override { exits.push_back(code); }

    std::vector<std::string> alerts;
    std::function<void()> duringAlert;
    QMenu* installedMenu = nullptr;
    QString installedTitle;
    int windowsMade = 0;
    FakeWindow* lastWindow = nullptr;
    std::vector<int> exits;
};

// The Viewer's configuration, with every callback recorded.
struct Shell {
    // The callbacks capture this, so a Shell must stay at the address where it was made. The login
    // pointer may be used only when no realLogin is passed, because the fake is then the switch
    // that the application owns.
    explicit Shell(bool showControlsAtLaunch = false, std::unique_ptr<LoginSwitch> realLogin = nullptr) {
        auto fakeLogin = std::make_unique<FakeLogin>();
        login = fakeLogin.get();
        std::unique_ptr<LoginSwitch> loginSwitch = realLogin ? std::move(realLogin) : std::move(fakeLogin);
        MenuBarApplication::Configuration configuration;
        configuration.title = "Morvane Viewer";
        configuration.symbol = "display";
        configuration.startService = [this] {
            // The number of alerts so far becomes part of the event, so "start alerts=0" proves
            // that the service started before any alert was shown.
            events.push_back("start alerts=" + std::to_string(desktop.alerts.size()));
        };
        configuration.stopService = [this](std::function<void()> completion) {
            events.push_back("stop");
            // The completion is kept and not called, so the stop stays unfinished until the test
            // calls pendingStop.
            pendingStop = std::move(completion);
        };
        // Returns the current member, so a test changes status first and then calls
        // statusDidChange or menuWillOpen to bring the titles up to date.
        configuration.status = [this] { return status; };
        configuration.automatic = [] { return true; };
        configuration.toggleConnection = [this] { events.push_back("showDisplay"); };
        configuration.refresh = [this] { events.push_back("refresh"); };
        configuration.connectionTitle = QString("Show Display");
        configuration.showControlsAtLaunch = showControlsAtLaunch;
        configuration.reopen = [this] { events.push_back("reopen"); };
        configuration.controlsVisibility = [this](bool visible) { visibility.push_back(visible); };
        application = std::make_unique<MenuBarApplication>(std::move(configuration), desktop, defaults,
                                                           std::move(loginSwitch));
    }

    std::vector<QString> menuTitles() const {
        std::vector<QString> titles;
        for (QAction* action : application->statusMenu()->actions())
            titles.push_back(action->isSeparator() ? QString("—") : action->text());
        return titles;
    }

    // The application works with desktop and defaults, and its callbacks write to the members
    // below. It is declared last so that it is destroyed first, while all of them still exist.
    FakeDesktop desktop;
    FakeDefaults defaults;
    FakeLogin* login = nullptr;
    QString status = "Ready.";
    std::vector<std::string> events;
    std::vector<bool> visibility;
    std::function<void()> pendingStop;
    std::unique_ptr<MenuBarApplication> application;
};

// The limit is 100 characters. A text of 100 stays whole, while one of 101 becomes its first 97
// and an ellipsis, 98 in all.
TEST(ShellTexts, StatusLineTitles) {
    QString hundred(100, QChar('a'));
    EXPECT_EQ(statusLineTitle(hundred), hundred);
    QString longer = hundred + "b";
    EXPECT_EQ(statusLineTitle(longer), QString(97, QChar('a')) + "…");
    // A character of several code points counts once and is never cut.
    QString flag = QString::fromUtf8("\U0001F1E9\U0001F1EA");
    // One flag is two code points and four QChar units, so 101 flags have a size of 404. Counting
    // units would cut this text far too early and could split a flag.
    QString flags;
    for (int i = 0; i < 101; ++i)
        flags += flag;
    QString expected;
    for (int i = 0; i < 97; ++i)
        expected += flag;
    EXPECT_EQ(statusLineTitle(flags), expected + "…");
    // Qt reads a single ampersand in a menu title as the mark of a shortcut letter, so it is
    // doubled to appear as a character.
    EXPECT_EQ(menuTitleFromData("Tom & Jerry"), "Tom && Jerry");
}

TEST(ShellTexts, ControlsHeight) {
    // A visible height of 600 gives 520, which is 80 less. 900 is held at the upper bound of 700,
    // which also serves when the height is unknown, and 50 is raised to the lower bound of 200.
    const std::pair<std::optional<int>, int> cases[] = {
        {600, 520}, {900, 700}, {std::nullopt, 700}, {50, 200}};
    for (auto [visible, height] : cases)
        EXPECT_EQ(controlsContentHeight(visible), height);
}

TEST(MenuBarApplication, BuildsTheStatusMenuAtLaunchWithTheStoredLoginMark) {
    Shell shell;
    EXPECT_EQ(shell.application->statusMenu(), nullptr);  // nothing made before launching finished
    shell.application->applicationDidFinishLaunching();
    // The desktop receives the very menu that statusMenu returns, so later changes to its actions
    // show in the installed one.
    ASSERT_EQ(shell.desktop.installedMenu, shell.application->statusMenu());
    EXPECT_EQ(shell.desktop.installedTitle, "Morvane Viewer");
    std::vector<QString> expected = {"Ready.",
                                     "—",
                                     "Open Controls…",
                                     "Show Display",
                                     "Refresh Cable Connection",
                                     "—",
                                     "Launch at Login",
                                     "Quit Morvane Viewer"};
    EXPECT_EQ(shell.menuTitles(), expected);  // no update item between the separator and the login item
    // The status line is there to be read, so it cannot be chosen.
    EXPECT_FALSE(shell.application->statusLine()->isEnabled());
    EXPECT_TRUE(shell.application->loginItem()->isChecked());
    // Nothing is stored yet, which counts as on, and launching applies that with a single call to
    // the switch.
    EXPECT_EQ(shell.login->calls, std::vector<bool>{true});
    EXPECT_EQ(shell.events, std::vector<std::string>{"start alerts=0"});
}

TEST(MenuBarApplication, LoginPreferenceReadsOnlyTrueAndFalse) {
    // Only the exact text "false" switches the preference off. An absent key, "0" and "junk" all
    // read as on.
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {std::nullopt, true}, {"true", true}, {"false", false}, {"0", true}, {"junk", true}};
    for (const auto& [stored, enabled] : cases) {
        Shell shell;
        if (stored) shell.defaults.values["launchAtLoginEnabled"] = *stored;
        EXPECT_EQ(shell.application->loginEnabled(), enabled) << stored.value_or("absent");
    }
}

// A tray host may read the menu without announcing an opening, so the titles follow each change.
TEST(MenuBarApplication, TitlesFollowEveryStatusChangeAndEveryOpening) {
    Shell shell;
    shell.application->applicationDidFinishLaunching();
    EXPECT_EQ(shell.application->statusLine()->text(), "Ready.");
    EXPECT_EQ(shell.application->connectionItem()->text(), "Show Display");
    // These 108 characters are cut to 97 before the ampersand is reached. The tool tip keeps the
    // whole text and needs no doubled ampersand, as the comparison with the plain status shows.
    shell.status = QString(101, QChar('x')) + " & more";
    shell.application->statusDidChange();
    EXPECT_EQ(shell.application->statusLine()->text(), QString(97, QChar('x')) + "…");
    EXPECT_EQ(shell.application->statusLine()->toolTip(), shell.status);
    shell.status = "A & B";
    // Changed in the store without telling the application, so the mark is out of date until
    // menuWillOpen reads the preference again.
    shell.defaults.values["launchAtLoginEnabled"] = "false";
    EXPECT_TRUE(shell.application->loginItem()->isChecked());
    shell.application->menuWillOpen();
    EXPECT_EQ(shell.application->statusLine()->text(), "A && B");
    EXPECT_FALSE(shell.application->loginItem()->isChecked());
}

TEST(MenuBarApplication, ToggleLoginStoresOnlyWhatWasSwitched) {
    Shell shell;
    shell.application->applicationDidFinishLaunching();
    // Launching has switched login on, so the first trigger switches it off. The recorded calls
    // are therefore true, then false.
    shell.application->loginItem()->trigger();
    EXPECT_EQ(shell.login->calls, (std::vector<bool>{true, false}));
    EXPECT_EQ(shell.defaults.values["launchAtLoginEnabled"], "false");
    EXPECT_FALSE(shell.application->loginItem()->isChecked());

    shell.login->failure =
        "Launch at login needs an installed copy. Open Viewer from its installed location.";
    // QAction flips the mark of a checkable item before it emits triggered. After a failed switch
    // the application has to set the mark back to match the unchanged preference.
    shell.application->loginItem()->trigger();
    EXPECT_EQ(shell.defaults.values["launchAtLoginEnabled"], "false");
    EXPECT_FALSE(shell.application->loginItem()->isChecked());
    ASSERT_EQ(shell.desktop.alerts.size(), 1u);
    EXPECT_EQ(shell.desktop.alerts[0], "Could not update Launch at Login | " + *shell.login->failure);

    // A preference that cannot be saved beyond this run is reported too.
    shell.login->failure.reset();
    shell.defaults.failWrites = true;
    // The switch itself succeeds this time, so the text in the second alert comes from saveError.
    shell.application->loginItem()->trigger();
    ASSERT_EQ(shell.desktop.alerts.size(), 2u);
    EXPECT_EQ(shell.desktop.alerts[1], "Could not update Launch at Login | Could not save the settings.");
}

// Nobody may be there to answer the alert: the service listens while it waits.
TEST(MenuBarApplication, TheServiceStartsBeforeTheLaunchAlertAndAQuitDuringItStopsIt) {
    Shell shell(true);
    shell.login->failure =
        "Launch at login needs an installed copy. Open Viewer from its installed location.";
    shell.application->applicationDidFinishLaunching();
    EXPECT_EQ(shell.events, std::vector<std::string>{"start alerts=0"});
    EXPECT_EQ(shell.desktop.alerts,
              std::vector<std::string>{"Could not update Launch at Login | " + *shell.login->failure});
    // A failed switch stores no preference, and the absent key goes on reading as on.
    EXPECT_FALSE(shell.defaults.values.count("launchAtLoginEnabled"));
    EXPECT_EQ(shell.desktop.windowsMade, 1);  // the controls-at-launch rule follows the alert

    Shell quitting(true);
    quitting.login->failure = "no";
    // The quit arrives inside the alert, while applicationDidFinishLaunching is still running.
    // Once the alert returns, launching must notice the quit and make no controls window, although
    // this Shell asks for one.
    quitting.desktop.duringAlert = [&] { quitting.application->applicationShouldTerminate(); };
    quitting.application->applicationDidFinishLaunching();
    EXPECT_EQ(quitting.events, (std::vector<std::string>{"start alerts=0", "stop"}));
    EXPECT_EQ(quitting.desktop.windowsMade, 0);
}

TEST(MenuBarApplication, TwoQuitsStopOnceAndExitAfterTheStop) {
    Shell shell;
    shell.application->applicationDidFinishLaunching();
    // Both calls ask for the same end. The second finds the stop already under way, so the service
    // is told to stop only once.
    shell.application->quit();
    shell.application->applicationShouldTerminate();
    EXPECT_EQ(shell.events, (std::vector<std::string>{"start alerts=0", "stop"}));
    // The exit waits for the completion, which the Shell is still holding.
    EXPECT_TRUE(shell.desktop.exits.empty());
    // Calling an empty std::function throws, so the test ends here if no completion was handed
    // over.
    ASSERT_TRUE(shell.pendingStop);
    shell.pendingStop();
    EXPECT_EQ(shell.desktop.exits, std::vector<int>{0});
}

TEST(MenuBarApplication, ControlsWindowIsMadeOnceAndReportsItsVisibility) {
    Shell shell;
    shell.application->applicationDidFinishLaunching();
    shell.application->showControls();
    ASSERT_NE(shell.desktop.lastWindow, nullptr);
    FakeWindow* window = shell.desktop.lastWindow;
    EXPECT_TRUE(window->visible);
    // A window closed by the user is already invisible when it reports the closing, so the flag is
    // cleared before onClose.
    window->visible = false;
    window->onClose();  // the close button
    shell.application->showControls();
    shell.application->showControls();
    shell.application->hideControls();
    EXPECT_EQ(shell.desktop.windowsMade, 1);
    EXPECT_EQ(window->shown, 3);
    EXPECT_FALSE(window->visible);
    // The first show reports true, the close button false, the next two shows true each and the
    // hide false. That makes three shows and five reports, since showing a visible window is
    // reported again.
    EXPECT_EQ(shell.visibility, (std::vector<bool>{true, false, true, true, false}));

    shell.application->applicationShouldHandleReopen();
    // With this configuration toggleAutomatic ends in the toggleConnection callback, which records
    // "showDisplay".
    shell.application->toggleAutomatic();
    shell.application->refreshConnection();
    EXPECT_EQ(shell.events, (std::vector<std::string>{"start alerts=0", "reopen", "showDisplay", "refresh"}));
}

TEST(MenuBarApplication, ControlsAtLaunchOpenOnlyTheFirstTime) {
    Shell viewer;  // the Viewer's own value: never at launch
    viewer.application->applicationDidFinishLaunching();
    EXPECT_EQ(viewer.desktop.windowsMade, 0);
    // A launch that opens no controls must not store the mark either, or it would use up the one
    // opening at launch.
    EXPECT_FALSE(viewer.defaults.values.count("hasOpenedMenuBarControls"));

    Shell first(true);  // without a tray
    first.application->applicationDidFinishLaunching();
    EXPECT_EQ(first.desktop.windowsMade, 1);
    EXPECT_EQ(first.defaults.values["hasOpenedMenuBarControls"], "true");

    Shell later(true);
    // Seeded before launching, because the mark is read while launching finishes.
    later.defaults.values["hasOpenedMenuBarControls"] = "true";
    later.application->applicationDidFinishLaunching();
    EXPECT_EQ(later.desktop.windowsMade, 0);
}

// Launch at login and the desktop's own autostart switch as one setting, over a real entry of an
// installed copy in a temporary folder; each case holds again at the next start.
class AutostartSwitch : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so the pattern has to be a writable
        // array.
        char pattern[] = "/tmp/morvane-autostart-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        // The program under bin and the desktop file under share/applications make the prefix look
        // like an installed copy.
        put(root / "prefix/bin/morvane-viewer", "#!/bin/sh\n");
        put(root / "prefix/share/applications/org.example.Viewer.desktop", "[Desktop Entry]\n");
    }
    void TearDown() override { std::filesystem::remove_all(root); }

    static void put(const std::filesystem::path& file, const std::string& bytes) {
        std::filesystem::create_directories(file.parent_path());
        // The stream is a temporary that closes at the end of the statement, so the bytes are in
        // the file when put returns.
        std::ofstream(file, std::ios::binary) << bytes;
    }
    // Makes a new object over the same paths on each call, so what passes from one to the next is
    // the entry on disk.
    LoginLaunch launch() const {
        return LoginLaunch("org.example.Viewer.login", root / "prefix", "morvane-viewer",
                           std::string("org.example.Viewer"), root / "autostart");
    }
    // The entry's bytes, none when it is missing.
    std::optional<std::string> entry() const {
        std::ifstream in(launch().entryFile(), std::ios::binary);
        if (!in) return std::nullopt;
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // One start over the stored values; they are kept for the next one.
    bool start() {
        Shell shell(false, std::make_unique<LoginLaunchSwitch>(launch()));
        // Loaded before launching, which decides from these values, and copied back afterwards for
        // the next start.
        shell.defaults.values = stored;
        shell.application->applicationDidFinishLaunching();
        EXPECT_TRUE(shell.desktop.alerts.empty());
        stored = shell.defaults.values;
        return shell.application->loginItem()->isChecked();
    }

    std::filesystem::path root;
    std::map<std::string, std::string> stored;
};

TEST_F(AutostartSwitch, TheDesktopsLastWordCounts) {
    const std::string written = launch().entryText();
    struct Case {
        const char* name;
        std::map<std::string, std::string> stored;
        std::optional<std::string> entry;  // as found at the start
        bool enabled;                      // the preference and the mark afterwards
        std::optional<std::string> after;  // the entry afterwards
    };
    const std::string hidden = written + "Hidden=true\n";
    const std::string gnomeOff = written + "X-GNOME-Autostart-enabled=false\n";
    const std::string gnomeOn = written + "X-GNOME-Autostart-enabled=true\n";
    // This key tells a first start from a deletion. Neither "first start" nor "deleted by the
    // desktop" finds an entry, but only the second has the key, so the first writes an entry and
    // the second switches the preference off.
    const std::map<std::string, std::string> wrote = {{"launchAtLoginEntryWritten", "true"}};
    const std::map<std::string, std::string> off = {{"launchAtLoginEnabled", "false"}};
    // An entry that is found outranks the stored preference: a disabled one switches it off and
    // stays byte for byte, while a usable one switches it on again and ends as the plain text,
    // without the extra GNOME line.
    const Case cases[] = {
        {"first start", {}, std::nullopt, true, written},
        {"switched off: Hidden", wrote, hidden, false, hidden},
        {"switched off: GNOME key", wrote, gnomeOff, false, gnomeOff},
        {"on again: key removed", off, written, true, written},
        {"on again: key set true", off, gnomeOn, true, written},
        {"deleted by the desktop", wrote, std::nullopt, false, std::nullopt},
        {"off, and no entry", off, std::nullopt, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(root / "autostart");
        if (c.entry) put(launch().entryFile(), *c.entry);
        stored = c.stored;
        // The second run begins with the values and the entry that the first one left, so a result
        // that flips at the next start fails here.
        for (int run = 0; run < 2; ++run) {
            EXPECT_EQ(start(), c.enabled) << "run " << run;
            // An absent key counts as on. It is looked up with count first, because operator[]
            // would insert an empty value that the next start would then load.
            EXPECT_EQ(stored.count("launchAtLoginEnabled") ? stored["launchAtLoginEnabled"] : "true",
                      c.enabled ? "true" : "false");
            EXPECT_EQ(entry(), c.after) << "run " << run;
        }
    }
}

TEST_F(AutostartSwitch, SwitchingInTheViewerWritesOrDeletesTheEntry) {
    const std::string hidden = launch().entryText() + "Hidden=true\n";
    put(launch().entryFile(), hidden);
    stored = {{"launchAtLoginEntryWritten", "true"}};
    // Built here and not through start, because the menu item has to be triggered within the same
    // run.
    Shell shell(false, std::make_unique<LoginLaunchSwitch>(launch()));
    shell.defaults.values = stored;
    shell.application->applicationDidFinishLaunching();
    EXPECT_FALSE(shell.application->loginItem()->isChecked());
    shell.application->loginItem()->trigger();
    // Switching on replaces the whole entry, so the Hidden line is gone.
    EXPECT_EQ(entry(), launch().entryText());
    EXPECT_TRUE(shell.application->loginItem()->isChecked());
    shell.application->loginItem()->trigger();
    EXPECT_EQ(entry(), std::nullopt);
    EXPECT_EQ(shell.defaults.values["launchAtLoginEnabled"], "false");
    // Deleted by the Viewer itself: the next start keeps it off and writes nothing.
    stored = shell.defaults.values;
    EXPECT_FALSE(start());
    EXPECT_EQ(entry(), std::nullopt);
}

}  // namespace
}  // namespace morvane::app

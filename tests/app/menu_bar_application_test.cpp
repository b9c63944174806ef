#include "app/menu_bar_application.h"
#include "app/status_title.h"

#include "link/varno_error.h"
#include "platform/settings/user_defaults.h"

#include <gtest/gtest.h>
#include <QAction>
#include <QMenu>

#include <map>
#include <vector>

namespace morvane::app {
namespace {

class FakeDefaults : public platform::settings::UserDefaults {
  public:
    std::optional<std::string> text(const std::string& key) const override {
        auto found = values.find(key);
        if (found == values.end()) return std::nullopt;
        return found->second;
    }
    void setText(const std::string& key, const std::string& value) override { values[key] = value; }
    void remove(const std::string& key) override { values.erase(key); }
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
        calls.push_back(enabled);
        if (failure) throw link::VarnoError(*failure);
    }
    std::vector<bool> calls;
    std::optional<std::string> failure;
};

class FakeWindow : public ControlsWindow {
  public:
    void show() override {
        visible = true;
        ++shown;
    }
    void hide() override { visible = false; }
    bool isVisible() const override { return visible; }
    bool visible = false;
    int shown = 0;
};

class FakeDesktop : public ShellDesktop {
  public:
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
        lastWindow = window.get();
        return window;
    }
    void activate() override {}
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
    explicit Shell(bool showControlsAtLaunch = false) {
        auto loginSwitch = std::make_unique<FakeLogin>();
        login = loginSwitch.get();
        MenuBarApplication::Configuration configuration;
        configuration.title = "Morvane Viewer";
        configuration.symbol = "display";
        configuration.startService = [this] {
            events.push_back("start alerts=" + std::to_string(desktop.alerts.size()));
        };
        configuration.stopService = [this](std::function<void()> completion) {
            events.push_back("stop");
            pendingStop = std::move(completion);
        };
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

    FakeDesktop desktop;
    FakeDefaults defaults;
    FakeLogin* login = nullptr;
    QString status = "Ready.";
    std::vector<std::string> events;
    std::vector<bool> visibility;
    std::function<void()> pendingStop;
    std::unique_ptr<MenuBarApplication> application;
};

TEST(ShellTexts, StatusLineTitles) {
    QString hundred(100, QChar('a'));
    EXPECT_EQ(statusLineTitle(hundred), hundred);
    QString longer = hundred + "b";
    EXPECT_EQ(statusLineTitle(longer), QString(97, QChar('a')) + "…");
    // A character of several code points counts once and is never cut.
    QString flag = QString::fromUtf8("\U0001F1E9\U0001F1EA");
    QString flags;
    for (int i = 0; i < 101; ++i)
        flags += flag;
    QString expected;
    for (int i = 0; i < 97; ++i)
        expected += flag;
    EXPECT_EQ(statusLineTitle(flags), expected + "…");
    EXPECT_EQ(menuTitleFromData("Tom & Jerry"), "Tom && Jerry");
}

TEST(ShellTexts, ControlsHeight) {
    const std::pair<std::optional<int>, int> cases[] = {
        {600, 520}, {900, 700}, {std::nullopt, 700}, {50, 200}};
    for (auto [visible, height] : cases)
        EXPECT_EQ(controlsContentHeight(visible), height);
}

TEST(MenuBarApplication, BuildsTheStatusMenuAtLaunchWithTheStoredLoginMark) {
    Shell shell;
    EXPECT_EQ(shell.application->statusMenu(), nullptr);  // nothing made before launching finished
    shell.application->applicationDidFinishLaunching();
    ASSERT_EQ(shell.desktop.installedMenu, shell.application->statusMenu());
    EXPECT_EQ(shell.desktop.installedTitle, "Morvane Viewer");
    std::vector<QString> expected = {"Starting…",
                                     "—",
                                     "Open Controls…",
                                     "Disconnect",
                                     "Refresh Cable Connection",
                                     "—",
                                     "Launch at Login",
                                     "Quit Morvane Viewer"};
    EXPECT_EQ(shell.menuTitles(), expected);  // no update item between the separator and the login item
    EXPECT_FALSE(shell.application->statusLine()->isEnabled());
    EXPECT_TRUE(shell.application->loginItem()->isChecked());
    EXPECT_EQ(shell.login->calls, std::vector<bool>{true});
    EXPECT_EQ(shell.events, std::vector<std::string>{"start alerts=0"});
}

TEST(MenuBarApplication, LoginPreferenceReadsOnlyTrueAndFalse) {
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {std::nullopt, true}, {"true", true}, {"false", false}, {"0", true}, {"junk", true}};
    for (const auto& [stored, enabled] : cases) {
        Shell shell;
        if (stored) shell.defaults.values["launchAtLoginEnabled"] = *stored;
        EXPECT_EQ(shell.application->loginEnabled(), enabled) << stored.value_or("absent");
    }
}

TEST(MenuBarApplication, TitlesAreComputedOnOpeningOnly) {
    Shell shell;
    shell.application->applicationDidFinishLaunching();
    shell.status = QString(101, QChar('x')) + " & more";
    EXPECT_EQ(shell.application->statusLine()->text(), "Starting…");
    shell.application->menuWillOpen();
    EXPECT_EQ(shell.application->statusLine()->text(), QString(97, QChar('x')) + "…");
    EXPECT_EQ(shell.application->statusLine()->toolTip(), shell.status);
    EXPECT_EQ(shell.application->connectionItem()->text(), "Show Display");
    shell.status = "A & B";
    shell.defaults.values["launchAtLoginEnabled"] = "false";
    EXPECT_TRUE(shell.application->loginItem()->isChecked());
    shell.application->menuWillOpen();
    EXPECT_EQ(shell.application->statusLine()->text(), "A && B");
    EXPECT_FALSE(shell.application->loginItem()->isChecked());
}

TEST(MenuBarApplication, ToggleLoginStoresOnlyWhatWasSwitched) {
    Shell shell;
    shell.application->applicationDidFinishLaunching();
    shell.application->loginItem()->trigger();
    EXPECT_EQ(shell.login->calls, (std::vector<bool>{true, false}));
    EXPECT_EQ(shell.defaults.values["launchAtLoginEnabled"], "false");
    EXPECT_FALSE(shell.application->loginItem()->isChecked());

    shell.login->failure =
        "Launch at login needs the packaged .app. Open the app from its installed location.";
    shell.application->loginItem()->trigger();
    EXPECT_EQ(shell.defaults.values["launchAtLoginEnabled"], "false");
    EXPECT_FALSE(shell.application->loginItem()->isChecked());
    ASSERT_EQ(shell.desktop.alerts.size(), 1u);
    EXPECT_EQ(shell.desktop.alerts[0], "Could not update Launch at Login | " + *shell.login->failure);

    // A preference that cannot be saved beyond this run is reported too.
    shell.login->failure.reset();
    shell.defaults.failWrites = true;
    shell.application->loginItem()->trigger();
    ASSERT_EQ(shell.desktop.alerts.size(), 2u);
    EXPECT_EQ(shell.desktop.alerts[1], "Could not update Launch at Login | Could not save the settings.");
}

TEST(MenuBarApplication, TheLaunchAlertComesBeforeTheServiceAndAQuitDuringItStartsNothing) {
    Shell shell;
    shell.login->failure =
        "Launch at login needs the packaged .app. Open the app from its installed location.";
    shell.application->applicationDidFinishLaunching();
    EXPECT_EQ(shell.events, std::vector<std::string>{"start alerts=1"});
    EXPECT_FALSE(shell.defaults.values.count("launchAtLoginEnabled"));

    Shell quitting;
    quitting.login->failure = "no";
    quitting.desktop.duringAlert = [&] { quitting.application->applicationShouldTerminate(); };
    quitting.application->applicationDidFinishLaunching();
    EXPECT_EQ(quitting.events, std::vector<std::string>{"stop"});
}

TEST(MenuBarApplication, TwoQuitsStopOnceAndExitAfterTheStop) {
    Shell shell;
    shell.application->applicationDidFinishLaunching();
    shell.application->quit();
    shell.application->applicationShouldTerminate();
    EXPECT_EQ(shell.events, (std::vector<std::string>{"start alerts=0", "stop"}));
    EXPECT_TRUE(shell.desktop.exits.empty());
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
    window->visible = false;
    window->onClose();  // the close button
    shell.application->showControls();
    shell.application->showControls();
    shell.application->hideControls();
    EXPECT_EQ(shell.desktop.windowsMade, 1);
    EXPECT_EQ(window->shown, 3);
    EXPECT_FALSE(window->visible);
    EXPECT_EQ(shell.visibility, (std::vector<bool>{true, false, true, true, false}));

    shell.application->applicationShouldHandleReopen();
    shell.application->toggleAutomatic();
    shell.application->refreshConnection();
    EXPECT_EQ(shell.events, (std::vector<std::string>{"start alerts=0", "reopen", "showDisplay", "refresh"}));
}

TEST(MenuBarApplication, ControlsAtLaunchOpenOnlyTheFirstTime) {
    Shell viewer;  // the Viewer's own value: never at launch
    viewer.application->applicationDidFinishLaunching();
    EXPECT_EQ(viewer.desktop.windowsMade, 0);
    EXPECT_FALSE(viewer.defaults.values.count("hasOpenedMenuBarControls"));

    Shell first(true);  // without a tray
    first.application->applicationDidFinishLaunching();
    EXPECT_EQ(first.desktop.windowsMade, 1);
    EXPECT_EQ(first.defaults.values["hasOpenedMenuBarControls"], "true");

    Shell later(true);
    later.defaults.values["hasOpenedMenuBarControls"] = "true";
    later.application->applicationDidFinishLaunching();
    EXPECT_EQ(later.desktop.windowsMade, 0);
}

}  // namespace
}  // namespace morvane::app

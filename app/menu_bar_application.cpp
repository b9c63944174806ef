/*
 * Runs a menu-bar program through the callbacks in its configuration: a status menu, a controls
 * window, a launch-at-login switch and an orderly quit. Launching builds the menu, aligns the
 * login entry, starts the service and then decides whether to show the controls, in that order.
 * The menu is not kept current while closed; menuWillOpen() rereads the callbacks and the stored
 * preference just before it appears. The login state lives in defaults_, and the item's check mark
 * only mirrors it. Once terminating_ is set it stays set, so later quit requests do nothing.
 */
#include "app/menu_bar_application.h"

#include "app/status_title.h"
#include "platform/settings/user_defaults.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QPointer>

#include <exception>

namespace morvane::app {
namespace {

// Both keys name stored settings. Under a changed key the old value would no longer be found and
// the default would apply again.
constexpr const char* loginKey = "launchAtLoginEnabled";
constexpr const char* openedControlsKey = "hasOpenedMenuBarControls";

// Only the texts "true" and "false" are a switch; anything else, or nothing, is the default.
bool storedSwitch(const platform::settings::UserDefaults& defaults, const char* key, bool fallback) {
    auto text = defaults.text(key);
    if (text == "true") return true;
    if (text == "false") return false;
    return fallback;
}

}  // namespace

MenuBarApplication::MenuBarApplication(Configuration configuration, ShellDesktop& desktop,
                                       platform::settings::UserDefaults& defaults,
                                       std::unique_ptr<LoginSwitch> login)
    : configuration_(std::move(configuration)),
      desktop_(desktop),
      defaults_(defaults),
      login_(std::move(login)),
      statusLine_(new QAction(QStringLiteral("Starting…"), this)),
      connectionItem_(new QAction(QStringLiteral("Disconnect"), this)),
      loginItem_(new QAction(QStringLiteral("Launch at Login"), this)) {
    statusLine_->setEnabled(false);
    loginItem_->setCheckable(true);
    connect(connectionItem_, &QAction::triggered, this, [this] { toggleAutomatic(); });
    // Qt emits triggered when the item is chosen, not on setChecked(), so refreshing the mark
    // elsewhere does not run toggleLogin() again.
    connect(loginItem_, &QAction::triggered, this, [this] { toggleLogin(); });
}

// Defined here, where QMenu is a complete type, as the unique_ptr to it requires; the header only
// declares that class.
MenuBarApplication::~MenuBarApplication() = default;

void MenuBarApplication::applicationDidFinishLaunching() {
    // The guard covers just the menu and status item; the steps after it run again on a repeated
    // call.
    if (!statusItemMade_) {
        statusItemMade_ = true;
        menu_ = std::make_unique<QMenu>();
        connect(menu_.get(), &QMenu::aboutToShow, this, [this] { menuWillOpen(); });
        menu_->addAction(statusLine_);
        menu_->addSeparator();
        menu_->addAction(QStringLiteral("Open Controls…"), this, [this] { showControls(); });
        menu_->addAction(connectionItem_);
        menu_->addAction(QStringLiteral("Refresh Cable Connection"), this, [this] { refreshConnection(); });
        menu_->addSeparator();
        // QMenu does not take ownership of actions added this way, so whoever made the extra items
        // must keep them alive.
        for (QAction* item : configuration_.extraItems)
            menu_->addAction(item);
        menu_->addAction(loginItem_);
        QAction* quitItem = menu_->addAction(
            QStringLiteral("Quit ") + menuTitleFromData(configuration_.title), this, [this] { quit(); });
        quitItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
        loginItem_->setChecked(loginEnabled());
        desktop_.installStatusItem(menu_.get(), configuration_.title, configuration_.symbol);
    }
    alignLogin();
    // A quit that arrived while the alert was open must not start the service it is stopping.
    if (terminating_) return;
    if (configuration_.startService) configuration_.startService();
    applyControlsAtLaunchRule();
}

void MenuBarApplication::alignLogin() {
    try {
        // Applied at each launch, even if the preference has not changed. A failure shows an
        // alert, and start-up then goes on with the preference left as it was.
        login_->setEnabled(loginEnabled());
    } catch (const std::exception& error) {
        showLoginAlert(QString::fromUtf8(error.what()));
    }
}

void MenuBarApplication::showLoginAlert(const QString& description) {
    desktop_.activate();
    desktop_.alert(QStringLiteral("Could not update Launch at Login"), description);
}

void MenuBarApplication::applyControlsAtLaunchRule() {
    std::optional<bool> answer;
    // Asked before the check below, so the callback runs even when showControlsAtLaunch is false
    // and its answer goes unused.
    if (configuration_.controlsAtLaunch) answer = configuration_.controlsAtLaunch();
    if (!configuration_.showControlsAtLaunch) return;
    // With nothing stored, the first launch opens the window and stores "true"; from then on it
    // opens at launch only if controlsAtLaunch answers true.
    if (answer.value_or(false) || !storedSwitch(defaults_, openedControlsKey, false)) {
        showControls();
        defaults_.setText(openedControlsKey, "true");
    }
}

void MenuBarApplication::applicationShouldHandleReopen() {
    // A configured callback replaces the default entirely: the controls are then not shown from
    // here.
    if (configuration_.reopen)
        configuration_.reopen();
    else
        showControls();
}

void MenuBarApplication::applicationShouldTerminate() {
    if (terminating_) return;
    // Set before the service is asked to stop, so a quit request made during that call returns at
    // once.
    terminating_ = true;
    QPointer<MenuBarApplication> self(this);
    // The service may complete its stop later, so the event loop ends only when this is called.
    // The weak pointer makes a completion that arrives after this object is gone do nothing.
    auto finish = [self] {
        if (self) self->desktop_.exit(0);
    };
    if (configuration_.stopService)
        configuration_.stopService(finish);
    else
        finish();
}

void MenuBarApplication::menuWillOpen() {
    QString status = configuration_.status ? configuration_.status() : QString();
    statusLine_->setText(menuTitleFromData(statusLineTitle(status)));
    // The tooltip keeps the status as the callback gave it, while the line above shows it after
    // both title functions.
    statusLine_->setToolTip(status);
    // A fixed title wins. Otherwise the item names what choosing it will do: "Pause Connection"
    // while automatic() is true, "Resume Connection" when it is false or not configured.
    if (configuration_.connectionTitle)
        connectionItem_->setText(menuTitleFromData(*configuration_.connectionTitle));
    else
        connectionItem_->setText(configuration_.automatic && configuration_.automatic()
                                     ? QStringLiteral("Pause Connection")
                                     : QStringLiteral("Resume Connection"));
    loginItem_->setChecked(loginEnabled());
}

void MenuBarApplication::showControls() {
    // The window is made on first use and kept, so hiding it and showing it again reuses the same
    // content.
    if (!controls_) {
        controls_ = desktop_.makeControlsWindow(configuration_.title, configuration_.makeContent);
        QPointer<MenuBarApplication> self(this);
        controls_->onClose = [self] {
            if (self && self->configuration_.controlsVisibility)
                self->configuration_.controlsVisibility(false);
        };
    }
    // The callback hears true before the window shows, and in hideControls() false after it hides.
    if (configuration_.controlsVisibility) configuration_.controlsVisibility(true);
    controls_->show();
    desktop_.activate();
}

void MenuBarApplication::hideControls() {
    // Without a window there is nothing to hide, but the callback is still told false.
    if (controls_) controls_->hide();
    if (configuration_.controlsVisibility) configuration_.controlsVisibility(false);
}

void MenuBarApplication::toggleAutomatic() {
    if (configuration_.toggleConnection) configuration_.toggleConnection();
}

void MenuBarApplication::refreshConnection() {
    if (configuration_.refresh) configuration_.refresh();
}

void MenuBarApplication::quit() {
    applicationShouldTerminate();
}

void MenuBarApplication::toggleLogin() {
    // Taken from the stored value, since the item's own mark has already flipped by now.
    bool wanted = !loginEnabled();
    try {
        login_->setEnabled(wanted);
        // Stored only once the switch has succeeded. If "true" is stored and switching off throws,
        // "true" stays and the mark goes back to checked.
        defaults_.setText(loginKey, wanted ? "true" : "false");
        // A preference that only seems saved would be undone at the next launch.
        if (auto unsaved = defaults_.saveError()) showLoginAlert(QString::fromStdString(*unsaved));
    } catch (const std::exception& error) {
        showLoginAlert(QString::fromUtf8(error.what()));
    }
    // The item flipped its own mark when chosen; the stored value decides what it shows.
    loginItem_->setChecked(loginEnabled());
}

bool MenuBarApplication::loginEnabled() const {
    // With nothing stored the answer is on, so a first launch already tries to enable launch at
    // login through alignLogin().
    return storedSwitch(defaults_, loginKey, true);
}

}  // namespace morvane::app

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

constexpr const char* loginKey = "launchAtLoginEnabled";
constexpr const char* openedControlsKey = "hasOpenedMenuBarControls";
// Set while an autostart entry this application wrote should exist, so that a missing one shows
// the desktop deleted it.
constexpr const char* entryWrittenKey = "launchAtLoginEntryWritten";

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
    if (!statusItemMade_) {
        statusItemMade_ = true;
        makeStatusMenu();
        statusDidChange();
        desktop_.installStatusItem(menu_.get(), configuration_.title, configuration_.symbol);
    }
    std::optional<QString> failure = alignLogin();
    // The desktop's own switch may have changed the preference.
    loginItem_->setChecked(loginEnabled());
    // The service does not wait for the alert: an unattended screen must still listen.
    if (configuration_.startService) configuration_.startService();
    if (failure) showLoginAlert(*failure);
    // A quit that arrived while the alert was open is already stopping the service.
    if (terminating_) return;
    applyControlsAtLaunchRule();
}

void MenuBarApplication::makeStatusMenu() {
    menu_ = std::make_unique<QMenu>();
    connect(menu_.get(), &QMenu::aboutToShow, this, [this] { menuWillOpen(); });
    menu_->addAction(statusLine_);
    menu_->addSeparator();
    menu_->addAction(QStringLiteral("Open Controls…"), this, [this] { showControls(); });
    menu_->addAction(connectionItem_);
    menu_->addAction(QStringLiteral("Refresh Cable Connection"), this, [this] { refreshConnection(); });
    menu_->addSeparator();
    for (QAction* item : configuration_.extraItems)
        menu_->addAction(item);
    menu_->addAction(loginItem_);
    QAction* quitItem = menu_->addAction(QStringLiteral("Quit ") + menuTitleFromData(configuration_.title),
                                         this, [this] { quit(); });
    quitItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
}

std::optional<QString> MenuBarApplication::alignLogin() {
    std::optional<bool> entry = login_->entryState();
    adoptDesktopSwitch(entry);
    // An entry the desktop switched off stays as the desktop wrote it, so its switch still shows.
    if (entry == false && !loginEnabled()) return std::nullopt;
    try {
        switchLogin(loginEnabled());
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
    return std::nullopt;
}

// The desktop's startup-applications settings switch the entry off with a key, on again by
// removing it, or delete it; each turns the preference to match.
void MenuBarApplication::adoptDesktopSwitch(std::optional<bool> entry) {
    bool enabled = loginEnabled();
    bool deleted = !entry && storedSwitch(defaults_, entryWrittenKey, false);
    if (enabled && (entry == false || deleted)) {
        defaults_.setText(loginKey, "false");
        defaults_.remove(entryWrittenKey);
    } else if (!enabled && entry == true) {
        defaults_.setText(loginKey, "true");
    }
}

void MenuBarApplication::switchLogin(bool enabled) {
    login_->setEnabled(enabled);
    if (enabled)
        defaults_.setText(entryWrittenKey, "true");
    else
        defaults_.remove(entryWrittenKey);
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
    statusDidChange();
    loginItem_->setChecked(loginEnabled());
}

void MenuBarApplication::statusDidChange() {
    QString status = configuration_.status ? configuration_.status() : QString();
    statusLine_->setText(menuTitleFromData(statusLineTitle(status)));
    statusLine_->setToolTip(status);
    if (configuration_.connectionTitle)
        connectionItem_->setText(menuTitleFromData(*configuration_.connectionTitle));
    else
        connectionItem_->setText(configuration_.automatic && configuration_.automatic()
                                     ? QStringLiteral("Pause Connection")
                                     : QStringLiteral("Resume Connection"));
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
    bool wanted = !loginEnabled();
    try {
        switchLogin(wanted);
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

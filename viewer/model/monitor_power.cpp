#include "viewer/model/monitor_power.h"

namespace morvane::viewer::model {

using platform::power::AssertionType;
using platform::power::ScreenLock;

namespace {

constexpr const char* systemReason = "Morvane is listening for your Mac";
constexpr const char* displayReason = "Morvane display is active";
constexpr const char* wakeReason = "Morvane signal received";
constexpr const char* activityReason = "Listening for a Morvane display connection";

constexpr const char* dimFailedText =
    "Could not turn down the iMac's backlight. The waiting screen stays black.";
constexpr const char* locksText =
    "The iMac asks for a password after its display sleeps, so the waiting screen is only dimmed and still "
    "glows slightly. Turn off that password in your desktop’s screen-lock settings to let the screen switch "
    "off fully.";
constexpr const char* sleepFailedText =
    "The system could not put the display to sleep. The waiting screen is black; listening continues.";

}  // namespace

std::shared_ptr<MonitorPower> MonitorPower::create(
    std::shared_ptr<seams::ModelBrightness> brightness,
    std::shared_ptr<platform::power::PowerServices> services,
    std::shared_ptr<platform::settings::UserDefaults> defaults) {
    return std::shared_ptr<MonitorPower>(
        new MonitorPower(std::move(brightness), std::move(services), std::move(defaults)));
}

MonitorPower::MonitorPower(std::shared_ptr<seams::ModelBrightness> brightness,
                           std::shared_ptr<platform::power::PowerServices> services,
                           std::shared_ptr<platform::settings::UserDefaults> defaults)
    : brightness_(std::move(brightness)), services_(std::move(services)), defaults_(std::move(defaults)) {
    keepAwake_ = keepAwakeFromText(defaults_->text(keepAwakeKey));
}

bool MonitorPower::keepAwakeFromText(const std::optional<std::string>& text) {
    return !(text && (*text == "false" || *text == "0"));
}

void MonitorPower::send(const std::string& text) {
    // A copy: the owner may replace its callback, or stop us, from inside it.
    auto callback = report_;
    if (callback) callback(text);
}

void MonitorPower::start() {
    if (running_) return;
    running_ = true;
    // A level saved by a run that ended while the screen was dimmed.
    if (std::optional<double> saved = defaults_->doubleValue(brightnessKey)) {
        dimmedFrom_ = saved;
        restoreBacklight();
    }
    activity_ = services_->beginActivity(activityReason);
    create(AssertionType::preventUserIdleSystemSleep, systemReason, systemAssertion_);
}

void MonitorPower::create(AssertionType type, const std::string& reason, AssertionId& id) {
    std::int32_t result = services_->createAssertion(type, reason, id);
    if (result != 0)
        send("Could not keep the Mac or display awake (power error " + std::to_string(result) + ").");
}

void MonitorPower::release(AssertionId& id) {
    if (id == 0) return;
    services_->releaseAssertion(id);
    id = 0;
}

void MonitorPower::restoreBacklight() {
    if (!dimmedFrom_) return;
    // The saved level goes only once the backlight took it: after a refused write the screen would
    // otherwise stay dark for good, and the next standby would save 0 as the level to come back to.
    if (!brightness_->setLevel(*dimmedFrom_)) return;
    dimmedFrom_.reset();
    defaults_->remove(brightnessKey);
}

void MonitorPower::setDisplayAwake(bool on, bool wake) {
    if (!running_) return;
    bool changed = wantsDisplay_ != on;
    wantsDisplay_ = on;
    if (on) {
        if (displayAssertion_ == 0)
            create(AssertionType::preventUserIdleDisplaySleep, displayReason, displayAssertion_);
        restoreBacklight();
        if (changed || wake) wakeDisplay();
        return;
    }
    if (!changed) return;
    release(wakeAssertion_);
    if (keepAwake_) {
        if (!dimmedFrom_) {
            if (std::optional<double> level = brightness_->level()) {
                dimmedFrom_ = level;
                defaults_->setDouble(brightnessKey, *level);
                if (!brightness_->setLevel(0)) send(dimFailedText);
            }
        }
        // The display assertion stays held until the probe says the screen would not lock.
        sleepIfUnlocked();
    } else {
        release(displayAssertion_);
        sleepDisplay();
    }
}

void MonitorPower::wakeDisplay() {
    std::int32_t result = services_->declareUserActivity(wakeReason, wakeAssertion_);
    if (result == 0) return;
    wakeAssertion_ = 0;
    result = services_->declareUserActivity(wakeReason, wakeAssertion_);
    if (result != 0) send("Could not wake the display (power error " + std::to_string(result) + ").");
}

void MonitorPower::sleepDisplay() {
    if (sleeper_) return;  // one display-sleep request at a time
    std::weak_ptr<MonitorPower> weak = weak_from_this();
    std::string error;
    sleeper_ = services_->startDisplaySleep(
        [weak](int status) {
            if (auto self = weak.lock()) self->displaySleepEnded(status);
        },
        error);
    if (!sleeper_) send("Could not sleep the display: " + error);
}

void MonitorPower::displaySleepEnded(int status) {
    sleeper_.reset();
    if (!running_) return;
    if (wantsDisplay_) {
        // The display was wanted again while the request ran.
        wakeDisplay();
    } else if (status != 0) {
        send(sleepFailedText);
    }
}

void MonitorPower::sleepIfUnlocked() {
    std::weak_ptr<MonitorPower> weak = weak_from_this();
    // Each call asks anew; a probe that cannot start leaves the screen dimmed, without a report.
    services_->probeScreenLock([weak](ScreenLock answer) {
        if (auto self = weak.lock()) self->screenLockAnswered(answer);
    });
}

void MonitorPower::screenLockAnswered(ScreenLock answer) {
    // The state at the answer counts, not the state when the probe began.
    if (!running_ || wantsDisplay_ || !keepAwake_) return;
    if (answer == ScreenLock::off) {
        release(displayAssertion_);
        sleepDisplay();
    } else {
        send(locksText);
    }
}

void MonitorPower::setKeepAwake(bool value) {
    if (value == keepAwake_) return;
    keepAwake_ = value;
    defaults_->setText(keepAwakeKey, value ? "true" : "false");
    if (running_ && !wantsDisplay_ && !value) {
        restoreBacklight();
        release(displayAssertion_);
        sleepDisplay();
    }
}

void MonitorPower::stop() {
    restoreBacklight();
    running_ = false;
    wantsDisplay_ = false;
    if (sleeper_) sleeper_->terminate();  // its callback clears `sleeper_` later
    release(displayAssertion_);
    release(wakeAssertion_);
    release(systemAssertion_);
    if (activity_) services_->endActivity(*activity_);
    activity_.reset();
}

}  // namespace morvane::viewer::model

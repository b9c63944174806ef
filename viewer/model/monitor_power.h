#pragma once

#include "platform/power/power_services.h"
#include "platform/settings/user_defaults.h"
#include "viewer/seams/model_brightness.h"
#include "viewer/seams/model_power.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace morvane::viewer::model {

// Keeps the machine usable as a display while the Viewer runs and carries out standby for the
// display: while running, the machine never idles to sleep; while the display is wanted, the display
// does not idle off either; at standby the backlight is turned down to zero (keep-awake on) and the
// display is put to sleep unless the screen would then lock, or (keep-awake off) the display is put
// to sleep at once. When the display is wanted again, the backlight is restored and the display is
// woken.
//
// Thread: main thread only; the services call back there. Lifetime: made once with `create` and
// held by the model; callbacks hold it weakly, so releasing it ends pending work silently.
//
// Texts sent to `report`:
//   "Could not keep the Mac or display awake (power error CODE)."
//   "Could not wake the display (power error CODE)."
//   "Could not turn down the iMac's backlight. The waiting screen stays black."
//   "The iMac asks for a password after its display sleeps, so the waiting screen is only dimmed and
//    still glows slightly. Turn off that password in Lock Screen settings to let the screen switch
//    off fully."
//   "Could not sleep the display: " + cause
//   "macOS could not put the display to sleep. The waiting screen is black; listening continues."
class MonitorPower final : public seams::ModelPower, public std::enable_shared_from_this<MonitorPower> {
  public:
    using AssertionId = platform::power::AssertionId;

    static constexpr const char* keepAwakeKey = "keepIMacAwake";
    static constexpr const char* brightnessKey = "brightnessBeforeStandby";

    // Reads the keep-awake choice from `defaults`; takes no assertion.
    static std::shared_ptr<MonitorPower> create(std::shared_ptr<seams::ModelBrightness> brightness,
                                                std::shared_ptr<platform::power::PowerServices> services,
                                                std::shared_ptr<platform::settings::UserDefaults> defaults);

    // Receives every failure or notice text; set by the owner, who may replace it from inside it.
    void setReport(std::function<void(const std::string&)> handler) override { report_ = std::move(handler); }

    // Once per run: restores a level left saved by an earlier run, begins the activity and takes the
    // system assertion. A second call does nothing.
    void start() override;
    // Restores the backlight when dimmed, ends a running display sleep and releases everything held.
    void stop() override;
    // `on`: whether the display is wanted; `wake`: declare user activity even when `on` is unchanged.
    // Ignored unless running.
    void setDisplayAwake(bool on, bool wake) override;

    bool keepAwake() const override { return keepAwake_; }
    // Stores the choice and, during standby, turning it off undims the backlight and sleeps the
    // display at once. Assigning the current value does nothing.
    void setKeepAwake(bool value) override;

    // How the stored keep-awake text reads: "false" or "0" is off; anything else, or nothing, is on.
    static bool keepAwakeFromText(const std::optional<std::string>& text);

    // State, for the owner's diagnostics and for tests.
    bool running() const { return running_; }
    bool wantsDisplay() const { return wantsDisplay_; }
    std::optional<double> dimmedFrom() const { return dimmedFrom_; }
    AssertionId systemAssertion() const { return systemAssertion_; }
    AssertionId displayAssertion() const { return displayAssertion_; }
    AssertionId wakeAssertion() const { return wakeAssertion_; }
    bool hasActivity() const { return activity_.has_value(); }
    bool displaySleepRunning() const { return sleeper_ != nullptr; }

  private:
    MonitorPower(std::shared_ptr<seams::ModelBrightness> brightness,
                 std::shared_ptr<platform::power::PowerServices> services,
                 std::shared_ptr<platform::settings::UserDefaults> defaults);

    void create(platform::power::AssertionType type, const std::string& reason, AssertionId& id);
    void release(AssertionId& id);
    void wakeDisplay();
    void sleepDisplay();
    void sleepIfUnlocked();
    void restoreBacklight();
    void displaySleepEnded(int status);
    void screenLockAnswered(platform::power::ScreenLock answer);
    void send(const std::string& text);

    std::function<void(const std::string&)> report_;
    bool keepAwake_ = true;
    std::shared_ptr<seams::ModelBrightness> brightness_;
    std::shared_ptr<platform::power::PowerServices> services_;
    std::shared_ptr<platform::settings::UserDefaults> defaults_;
    std::optional<double> dimmedFrom_;
    AssertionId systemAssertion_ = 0;
    AssertionId displayAssertion_ = 0;
    AssertionId wakeAssertion_ = 0;
    std::optional<std::uint64_t> activity_;
    std::shared_ptr<platform::power::DisplaySleeper> sleeper_;
    bool running_ = false;
    bool wantsDisplay_ = false;
};

}  // namespace morvane::viewer::model

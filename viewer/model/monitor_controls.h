/*
 * Lets the model reach the shared backlight and power objects through its own interfaces by
 * forwarding each call. The adapters keep no state besides the pointer, which must not be null.
 */
#pragma once

#include "viewer/model/model_brightness.h"
#include "viewer/model/model_power.h"
#include "viewer/model/monitor_brightness.h"
#include "viewer/model/monitor_power.h"

#include <memory>

namespace morvane::viewer::model {

// The backlight as the model uses it.
class MonitorBrightnessControl final : public ModelBrightness {
  public:
    explicit MonitorBrightnessControl(std::shared_ptr<MonitorBrightness> brightness)
        : brightness_(std::move(brightness)) {}

    std::optional<double> level() const override { return brightness_->level(); }
    bool setLevel(double level) override { return brightness_->setLevel(level); }
    std::uint64_t writes() const override { return brightness_->writes(); }
    // Power management needs this same object: with a separate MonitorBrightness its dimming would
    // be missing from the count that writes() returns.
    const std::shared_ptr<MonitorBrightness>& brightness() const { return brightness_; }

  private:
    std::shared_ptr<MonitorBrightness> brightness_;
};

// Power management as the model drives it.
class MonitorPowerControl final : public ModelPower {
  public:
    explicit MonitorPowerControl(std::shared_ptr<MonitorPower> power) : power_(std::move(power)) {}

    void start() override { power_->start(); }
    void stop() override { power_->stop(); }
    void setDisplayAwake(bool on, bool wake) override { power_->setDisplayAwake(on, wake); }
    bool keepAwake() const override { return power_->keepAwake(); }
    void setKeepAwake(bool keepAwake) override { power_->setKeepAwake(keepAwake); }
    void setReport(std::function<void(const std::string&)> handler) override {
        // MonitorPower holds a single callback, so this replaces the previous one. Set it before
        // start(), which may already send a failure text.
        power_->report = std::move(handler);
    }

  private:
    std::shared_ptr<MonitorPower> power_;
};

}  // namespace morvane::viewer::model

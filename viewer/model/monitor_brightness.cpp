/*
 * Passes levels between callers and the backlight device, clamping in both directions: 1.2 is
 * written as 1.
 */
#include "viewer/model/monitor_brightness.h"

#include <cmath>

namespace morvane::viewer::model {

MonitorBrightness::MonitorBrightness(std::shared_ptr<platform::display::BacklightControl> control)
    : control_(std::move(control)) {}

double MonitorBrightness::clamped(double level) {
    // Not a number fails both comparisons, so without its own test it would be returned unchanged.
    if (std::isnan(level) || level < 0) return 0;
    if (level > 1) return 1;
    return level;
}

std::optional<double> MonitorBrightness::level() const {
    if (!control_) return std::nullopt;
    std::optional<double> read = control_->read();
    if (!read) return std::nullopt;
    return clamped(*read);
}

bool MonitorBrightness::setLevel(double level) {
    if (!control_) return false;
    ++writes_;
    return control_->write(clamped(level));
}

}  // namespace morvane::viewer::model

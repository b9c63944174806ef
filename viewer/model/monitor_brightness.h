#pragma once

#include "platform/display/backlight_control.h"
#include "viewer/seams/model_brightness.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace morvane::viewer::model {

// Reads and sets the built-in display's backlight as a fraction from 0 (dark) to 1 (full).
//
// Thread: main thread only. Lifetime: shared by the power management and the model for the whole
// run. Reports nothing itself: an unreadable level is none and a refused write is false; the
// callers decide what to tell the user.
class MonitorBrightness final : public seams::ModelBrightness {
  public:
    // `control` may be null: then nothing can be read or written.
    explicit MonitorBrightness(std::shared_ptr<platform::display::BacklightControl> control);

    // The current level in 0...1, or none when it cannot be read.
    std::optional<double> level() const override;
    // Sets the level, clamped to 0...1 (not a number counts as 0); true when the device accepted it.
    bool setLevel(double level) override;
    // How many writes the device has been given so far, accepted or not; lets a caller tell whether
    // anyone (power management's dimming included) wrote the level since it last looked.
    std::uint64_t writes() const override { return writes_; }

    // The clamping of levels read and written: below 0 or not a number gives 0, above 1 gives 1.
    static double clamped(double level);

  private:
    std::shared_ptr<platform::display::BacklightControl> control_;
    std::uint64_t writes_ = 0;
};

}  // namespace morvane::viewer::model

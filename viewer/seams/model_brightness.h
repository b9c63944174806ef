#pragma once

#include <cstdint>
#include <optional>

namespace morvane::viewer::seams {

// The built-in display's backlight as the Viewer model uses it. Main thread only.
class ModelBrightness {
  public:
    virtual ~ModelBrightness() = default;
    // The level in 0...1; none when nothing can read it.
    virtual std::optional<double> level() const = 0;
    // Sets the level, clamped to 0...1; true when the write was accepted.
    virtual bool setLevel(double level) = 0;
    // How many writes this backlight has been given so far, by anyone (power management's dimming and
    // restoring included), successful or not.
    virtual std::uint64_t writes() const = 0;
};

}  // namespace morvane::viewer::seams

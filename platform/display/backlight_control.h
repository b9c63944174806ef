#pragma once

#include <optional>

namespace morvane::platform::display {

// Access to the built-in display's backlight. Main thread only.
class BacklightControl {
  public:
    virtual ~BacklightControl() = default;
    // The level in 0...1, or none when no device can
    // be read.
    virtual std::optional<double> read() = 0;
    // Writes a level in 0...1; true when the device accepted it.
    virtual bool write(double level) = 0;
};

}  // namespace morvane::platform::display

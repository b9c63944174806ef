#pragma once

#include <optional>
#include <string>

namespace morvane::diagnostics {

// What the GPU layer tells the support report. Called on the main thread.
class GraphicsDeviceInfo {
  public:
    virtual ~GraphicsDeviceInfo() = default;

    // The name of the system's default GPU device; none when there is no usable device.
    virtual std::optional<std::string> defaultDeviceName() = 0;
};

}  // namespace morvane::diagnostics

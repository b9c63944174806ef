#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace morvane::diagnostics {

// A display's current mode: its size in pixels and in logical units, and its refresh rate in Hz.
struct DisplayMode {
    std::uint64_t pixelWidth = 0;
    std::uint64_t pixelHeight = 0;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    double refreshRate = 0;
};

// One screen of the desktop, in the desktop's own order.
struct ScreenInfo {
    std::optional<std::uint32_t> displayNumber;  // none when the screen does not say
    double backingScaleFactor = 1;
};

struct DisplayBounds {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// One display that the system has online.
struct OnlineDisplay {
    std::uint32_t id = 0;
    bool builtIn = false;
    std::uint32_t mirrors = 0;  // the id of the display it mirrors, 0 for none
    DisplayBounds bounds;
};

// What the display layer tells the support report about the screens. Called on the main thread.
class DisplayInventory {
  public:
    virtual ~DisplayInventory() = default;

    virtual std::vector<ScreenInfo> screens() = 0;
    // The current mode of the display with that number; none when it cannot be read.
    virtual std::optional<DisplayMode> currentMode(std::uint32_t displayNumber) = 0;
    // At most `maximum` online displays; none when the list is unavailable.
    virtual std::optional<std::vector<OnlineDisplay>> onlineDisplays(std::size_t maximum) = 0;
};

}  // namespace morvane::diagnostics

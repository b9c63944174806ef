#pragma once

#include "diagnostics/display_inventory.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _XDisplay Display;

namespace morvane::app {

// The support report's view of the screens: the desktop's screens as Qt lists them, their modes
// and the online outputs from the X server's RandR extension. A display number is a RandR output
// id; a screen is matched to the output of the same name. Without an X connection or RandR the
// screens have no display number and there is no online list. Main thread only.
class DesktopDisplayInventory final : public diagnostics::DisplayInventory {
  public:
    // The application's own X connection, when it has one.
    DesktopDisplayInventory();
    // Another connection, which must outlive the inventory; null for none.
    explicit DesktopDisplayInventory(Display* display);

    std::vector<diagnostics::ScreenInfo> screens() override;
    std::optional<diagnostics::DisplayMode> currentMode(std::uint32_t displayNumber) override;
    std::optional<std::vector<diagnostics::OnlineDisplay>> onlineDisplays(std::size_t maximum) override;

    // Panels built into the machine: outputs named eDP, LVDS or DSI, with whatever follows.
    static bool isBuiltInOutputName(std::string_view name);

  private:
    struct Output {
        std::uint32_t id = 0;
        std::string name;
        unsigned long crtc = 0;
        diagnostics::DisplayBounds bounds;
        diagnostics::DisplayMode mode;
    };
    // The connected outputs that show a picture, in the server's order; none without RandR.
    std::optional<std::vector<Output>> outputs() const;

    Display* display_ = nullptr;
};

}  // namespace morvane::app

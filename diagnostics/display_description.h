#pragma once

#include "diagnostics/display_inventory.h"

#include <string>

namespace morvane::diagnostics {

// The support report's text about the screens: one line per screen, then, when the online list is
// available, one line per online display (at most 32).
struct DisplayDescription {
    DisplayDescription() = delete;

    static constexpr std::size_t maximumOnlineDisplays = 32;

    // With no inventory there are no screens and no online list.
    static std::string text(DisplayInventory* inventory);
    // The shortest decimal form that reads back as the same double, with at least one digit after
    // the point (60 is "60.0"), whatever the locale.
    static std::string decimal(double value);
};

}  // namespace morvane::diagnostics

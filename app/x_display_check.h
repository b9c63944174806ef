#pragma once

#include <optional>
#include <string>

namespace morvane::app {

// Whether the X display the windows will open on answers, asked before QApplication is made: Qt's
// xcb platform aborts the whole process when it cannot connect.
struct XDisplayCheck {
    // None when the display (the one named, else $DISPLAY) accepts a client; otherwise the one line
    // that tells a person why the Viewer cannot start and what to do, without a line feed.
    static std::optional<std::string> problem(const std::optional<std::string>& display);
};

}  // namespace morvane::app

#pragma once

#include <QColor>

namespace morvane::app {

// The three brand colours of the kit, in sRGB at full opacity. Everything else the kit draws takes
// its colours from the application palette.
struct ControlPalette {
    static QColor violet();
    static QColor cyan();
    static QColor purple();
    // The status pill's "on" colour: the desktop palette has no green of its own.
    static QColor green();
};

}  // namespace morvane::app

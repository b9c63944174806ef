/*
 * Fixed colours for the kit, each built on its first call and kept in a function-local static;
 * callers get copies, so none can alter the kept value.
 */
#include "app/controls/control_palette.h"

namespace morvane::app {

QColor ControlPalette::violet() {
    static const QColor colour = QColor::fromRgbF(0.60f, 0.45f, 0.96f);
    return colour;
}

QColor ControlPalette::cyan() {
    static const QColor colour = QColor::fromRgbF(0.22f, 0.76f, 0.85f);
    return colour;
}

QColor ControlPalette::purple() {
    static const QColor colour = QColor::fromRgbF(0.38f, 0.27f, 0.78f);
    return colour;
}

QColor ControlPalette::green() {
    static const QColor colour = QColor::fromRgb(52, 199, 89);
    return colour;
}

}  // namespace morvane::app

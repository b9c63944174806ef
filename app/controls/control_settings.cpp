/*
 * Keeps two switches that share one changed() signal, so a listener has to read both again.
 */
#include "app/controls/control_settings.h"

#include <QByteArray>
#include <QtGlobal>

namespace morvane::app {

ControlSettings::ControlSettings(QObject* parent)
    : QObject(parent), increaseContrast_(desktopHighContrast()) {}

void ControlSettings::setReduceTransparency(bool value) {
    // Setting the present value stays silent, so bound views do not redraw for nothing or loop.
    if (value == reduceTransparency_) return;
    reduceTransparency_ = value;
    emit changed();
}

void ControlSettings::setIncreaseContrast(bool value) {
    if (value == increaseContrast_) return;
    increaseContrast_ = value;
    emit changed();
}

bool ControlSettings::desktopHighContrast() {
    // An unset variable reads as empty and gives false; lower-casing lets "HighContrast" match.
    const QByteArray theme = qgetenv("GTK_THEME").toLower();
    return theme.contains("highcontrast");
}

}  // namespace morvane::app

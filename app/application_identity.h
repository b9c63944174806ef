#pragma once

// One identity for the windows, the launcher entry and the tray item: every window's WM_CLASS is
// the launcher entry's id and the application's name, the tray item's title is that name, and
// every window carries the application's icon, which is built into the program so that a copy run
// from the build tree has it too.

#include <QIcon>

namespace morvane::app {

// Before QApplication: the application name ("Morvane Viewer"), which Qt gives the tray item's title
// and the class half of WM_CLASS, and the resource name (the application id), the instance half.
void prepareApplicationIdentity();

// After QApplication: the launcher entry's id and the window icon.
void applyApplicationIdentity();

// The application's icon, from the program's own resources.
QIcon applicationIcon();

}  // namespace morvane::app

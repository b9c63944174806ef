#pragma once

namespace morvane::app {

// Before QApplication: when the session bus takes connections and never answers (a stopped
// daemon), keeps Qt's accessibility bridge from waiting for it without end as the event loop
// starts. The bridge finds the accessibility bus through the session bus, so it is pointed at no
// bus for this run; the session bus itself then counts as absent for a while (DbusBus).
void guardAgainstSilentSessionBus();

}  // namespace morvane::app

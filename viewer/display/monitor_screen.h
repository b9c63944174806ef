#pragma once

#include "viewer/display/monitor_screen_state.h"

#include <QQuickView>
#include <QUrl>

#include <memory>

class QScreen;

namespace morvane::viewer::display {

// The waiting screen's view: the QML scene over a `MonitorScreenState`, in a frameless Qt Quick
// window that fills `screen`, titled "Morvane — No signal". The window is not shown; the state
// must outlive it. Main thread only.
class MonitorScreen {
  public:
    static constexpr const char* title = "Morvane — No signal";

    static std::unique_ptr<QQuickView> makeWindow(MonitorScreenState* state, QScreen* screen);
    static QUrl sourceUrl();
};

}  // namespace morvane::viewer::display

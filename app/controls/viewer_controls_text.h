#pragma once

#include <QString>

namespace morvane::app {

// What the controls window's display page says about the Viewer's state: the first row of the
// table whose condition holds.
struct HeroState {
    int row;  // 1 picture, 2 display check failed, 3 connecting, 4 ready, 5 still checking
    QString pill;
    QString symbol;
    QString headline;
    QString explanation;
};

struct ViewerControlsText {
    static HeroState hero(bool hasPicture, bool gpuFailed, bool gpuReady, bool connecting);
    static QString displayCheckTitle(bool gpuReady, bool gpuFailed);
    static QString keepAwakeFootnote(bool keepAwake);
    // The text "Copy diagnostics" puts on the clipboard.
    static QString diagnostics(const QString& discoveryDiagnostic, const QString& status, bool listening,
                               const QString& powerDiagnostic, const QString& focusDiagnostic,
                               const QString& displayEventsReport);
};

}  // namespace morvane::app

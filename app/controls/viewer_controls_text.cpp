/*
 * Picks the window's wording from the flags it is given and joins the diagnostics into one text.
 * Nothing is remembered between calls, so the same arguments give the same words.
 */
#include "app/controls/viewer_controls_text.h"

namespace morvane::app {

// The order of the tests is the priority: a picture on screen wins even when gpuFailed is set.
HeroState ViewerControlsText::hero(bool hasPicture, bool gpuFailed, bool gpuReady, bool connecting) {
    const QString plugIn = QStringLiteral("Open Host on your other Mac and connect the cable.");
    if (hasPicture)
        return {1, "Connected", "checkmark.circle.fill", "A beautiful second life.",
                "Your Mac’s desktop, right here."};
    if (gpuFailed)
        return {2, "Display needs attention", "exclamationmark.triangle", "Let’s check your display.",
                "Open Help to see the display check and copy it for support."};
    // Connecting counts only once the GPU is ready; before that, with no failure, the answer is
    // row 5 whatever the connection does.
    if (gpuReady && connecting) return {3, "Connecting", "display", "Your Mac is connecting…", plugIn};
    if (gpuReady) return {4, "No signal", "display", "Your screen is ready.", plugIn};
    return {5, "Checking display", "display", "Getting your screen ready.", plugIn};
}

// Ready is tested first and wins if both flags are set; neither flag means the check is still
// running.
QString ViewerControlsText::displayCheckTitle(bool gpuReady, bool gpuFailed) {
    if (gpuReady) return QStringLiteral("Display check passed");
    if (gpuFailed) return QStringLiteral("Display check needs attention");
    return QStringLiteral("Checking this display…");
}

QString ViewerControlsText::keepAwakeFootnote(bool keepAwake) {
    if (keepAwake)
        return QStringLiteral(
            "Recommended. Without a signal the screen goes dark after one minute, but the iMac never locks, "
            "so your Mac’s picture appears the moment you plug in. If this iMac asks for a password after "
            "its display turns off, the screen only dims; turn that off in your desktop’s screen-lock "
            "settings so the screen can switch off fully.");
    return QStringLiteral(
        "Without a signal the display sleeps after one minute. If this iMac asks for a password after sleep, "
        "you may see its login window instead of your Mac’s picture.");
}

QString ViewerControlsText::diagnostics(const QString& discoveryDiagnostic, const QString& status,
                                        bool listening, const QString& powerDiagnostic,
                                        const QString& focusDiagnostic, const QString& displayEventsReport) {
    // Each part starts on its own line and goes in unchanged, so an empty argument leaves a blank
    // line or a bare label, and a report of several lines keeps its breaks. No newline is added at
    // the end.
    return discoveryDiagnostic + "\nStatus: " + status +
           "\nCable service: " + (listening ? "true" : "false") + "\n" + powerDiagnostic + "\n" +
           focusDiagnostic + "\n" + displayEventsReport;
}

}  // namespace morvane::app

/*
 * Holds view state in plain public fields that QML reads as properties, and counts the operations
 * QML calls. A test writes fields directly and then calls publish(), because a direct C++ write
 * emits no signal and bindings would keep their old values. One signal serves the notifying
 * properties, so a single publish() refreshes them together.
 */
#pragma once

#include <QObject>
#include <QString>

namespace morvane::app::testing {

// Stands in for the Viewer model: the same published properties and operations, set by hand.
class FakeViewerModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString discoveryDiagnostic MEMBER discoveryDiagnostic NOTIFY changed)
    Q_PROPERTY(bool listening MEMBER listening NOTIFY changed)
    Q_PROPERTY(QString gpuCheck MEMBER gpuCheck NOTIFY changed)
    Q_PROPERTY(bool gpuReady MEMBER gpuReady NOTIFY changed)
    Q_PROPERTY(bool gpuFailed MEMBER gpuFailed NOTIFY changed)
    Q_PROPERTY(bool hasPicture MEMBER hasPicture NOTIFY changed)
    Q_PROPERTY(bool connecting MEMBER connecting NOTIFY changed)
    Q_PROPERTY(QString status MEMBER status NOTIFY changed)
    Q_PROPERTY(QString powerDiagnostic MEMBER powerDiagnostic NOTIFY changed)
    Q_PROPERTY(QString focusDiagnostic MEMBER focusDiagnostic NOTIFY changed)
    Q_PROPERTY(bool keepAwake MEMBER keepAwake NOTIFY changed)
    Q_PROPERTY(QString supportDetails READ supportDetails)

  public:
    QString discoveryDiagnostic = "Checking cable interfaces…";
    bool listening = false;
    QString gpuCheck = "Checking GPU pixel reconstruction…";
    // With both GPU flags false at the start, the check counts as still running, neither passed
    // nor failed.
    bool gpuReady = false;
    bool gpuFailed = false;
    bool hasPicture = false;
    bool connecting = false;
    QString status = "Checking the GPU, then listening automatically…";
    QString powerDiagnostic =
        "The iMac stays awake while Viewer runs. Without a signal, the screen goes dark after one minute.";
    QString focusDiagnostic = "Focus taken from the display: 0.";
    bool keepAwake = true;
    // The counters are not properties, so only C++ code can read them.
    int showDisplayCalls = 0;
    int refreshCalls = 0;

    // Built anew on each read and declared without a notify signal, so a caller gets the fields as
    // they stand at that moment, published or not.
    QString supportDetails() const { return status + "\n" + discoveryDiagnostic; }
    Q_INVOKABLE void showDisplay() { ++showDisplayCalls; }
    Q_INVOKABLE void refresh() { ++refreshCalls; }
    // Publishes the fields set by hand.
    void publish() { emit changed(); }

  signals:
    void changed();
};

}  // namespace morvane::app::testing

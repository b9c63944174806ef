#pragma once

#include "diagnostics/support_diagnostics.h"

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>

namespace morvane::app {

// The support report for QML: the report's four properties, notified as they change, and what the
// support block does with them. The owner of the controls makes it with their content and hands it
// in as their `support`. Main thread only.
class SupportDiagnosticsObject : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The owner of the controls makes the support report.")
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(QString reportText READ reportText NOTIFY reportTextChanged)
    Q_PROPERTY(QUrl savedURL READ savedURL NOTIFY savedURLChanged)

  public:
    // Over the desktop, its screens and the default GPU; its main-thread work goes to `mainQueue`,
    // the application's main queue.
    explicit SupportDiagnosticsObject(std::shared_ptr<platform::dispatch::Queue> mainQueue,
                                      QObject* parent = nullptr);
    explicit SupportDiagnosticsObject(diagnostics::SupportDiagnostics::Environment environment,
                                      QObject* parent = nullptr);
    ~SupportDiagnosticsObject() override;

    bool busy() const;
    QString message() const;
    QString reportText() const;
    // The last report's file; empty while there is none.
    QUrl savedURL() const;

    // Starts a report unless one is being collected; the outcome arrives through the properties.
    Q_INVOKABLE void create(const QString& role, const QString& details);
    // Replaces whatever the clipboard held with the current report text.
    Q_INVOKABLE void copy() const;
    // Opens the last report's file with the desktop's application for it; nothing without one.
    Q_INVOKABLE void review() const;
    // Offers a free-standing save dialog for a copy of the report; the outcome arrives as the
    // message. Nothing while there is no report.
    Q_INVOKABLE void saveCopy();

    diagnostics::SupportDiagnostics& diagnostics() { return *diagnostics_; }

  signals:
    void busyChanged();
    void messageChanged();
    void reportTextChanged();
    void savedURLChanged();

  private:
    std::shared_ptr<diagnostics::SupportDiagnostics> diagnostics_;
    int observer_ = 0;
};

}  // namespace morvane::app

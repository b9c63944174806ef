#pragma once

#include "app/controls/control_settings.h"

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

class QJSEngine;
class QQmlEngine;

namespace morvane::app {

// Clears the clipboard, then puts the text on it as plain text. Main thread only.
void replaceClipboardText(const QString& text);

// What the kit's QML components need from C++, as the singleton "ControlKit" of the module
// "Morvane.Controls": the colours of the application palette and the brand, the fonts, the product's
// name and version, the accessibility settings, the shapes' paths, the window's texts and the
// clipboard; one per QML engine. Main thread only. The palette colours follow the application palette as it
// changes.
class ControlKit : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QColor window READ window NOTIFY paletteChanged)
    Q_PROPERTY(QColor controlBackground READ controlBackground NOTIFY paletteChanged)
    Q_PROPERTY(QColor primary READ primary NOTIFY paletteChanged)
    Q_PROPERTY(QColor secondary READ secondary NOTIFY paletteChanged)
    Q_PROPERTY(QColor accent READ accent NOTIFY paletteChanged)
    Q_PROPERTY(QColor violet READ violet CONSTANT)
    Q_PROPERTY(QColor cyan READ cyan CONSTANT)
    Q_PROPERTY(QColor purple READ purple CONSTANT)
    Q_PROPERTY(QColor green READ green CONSTANT)
    Q_PROPERTY(QString uiFont READ uiFont NOTIFY fontsChanged)
    Q_PROPERTY(QString fixedFont READ fixedFont NOTIFY fontsChanged)
    Q_PROPERTY(QString productName READ productName CONSTANT)
    Q_PROPERTY(QString productVersion READ productVersion CONSTANT)
    Q_PROPERTY(QString vaneMarkScreenOutline READ vaneMarkScreenOutline CONSTANT)
    Q_PROPERTY(morvane::app::ControlSettings* settings READ settings CONSTANT)

  public:
    // The settings object is shared by every engine's kit and outlives them.
    explicit ControlKit(ControlSettings* settings, QObject* parent = nullptr);
    // The engine's kit, over the settings registerControlKit() made.
    static ControlKit* create(QQmlEngine* engine, QJSEngine*);

    QColor window() const;
    QColor controlBackground() const;
    QColor primary() const;
    // The primary text colour at 55 %.
    QColor secondary() const;
    QColor accent() const;
    QColor violet() const;
    QColor cyan() const;
    QColor purple() const;
    QColor green() const;
    QString uiFont() const;
    QString fixedFont() const;
    QString productName() const;
    QString productVersion() const;
    // From now on every kit shows this text as the version instead of the build's, so a picture of
    // the window stays the same from one version to the next. For tests; main thread, before the
    // views exist.
    static void showProductVersion(const QString& text);
    QString vaneMarkScreenOutline() const;
    ControlSettings* settings() const { return settings_; }

    // The colour with its opacity multiplied by the given share.
    Q_INVOKABLE QColor fade(const QColor& colour, double opacity) const;
    Q_INVOKABLE QString roundedRectPath(double width, double height, double radius, double inset) const;
    Q_INVOKABLE QVariantList symbolParts(const QString& name) const;
    Q_INVOKABLE QVariantMap hero(bool hasPicture, bool gpuFailed, bool gpuReady, bool connecting) const;
    Q_INVOKABLE QString displayCheckTitle(bool gpuReady, bool gpuFailed) const;
    Q_INVOKABLE QString keepAwakeFootnote(bool keepAwake) const;
    // Clears the clipboard, then puts the one plain text on it.
    Q_INVOKABLE void copyText(const QString& text) const;
    // Copies the connection diagnostics with the display event log as it stands now.
    Q_INVOKABLE void copyDiagnostics(const QString& discoveryDiagnostic, const QString& status,
                                     bool listening, const QString& powerDiagnostic,
                                     const QString& focusDiagnostic) const;

  signals:
    void paletteChanged();
    void fontsChanged();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    ControlSettings* settings_;
};

}  // namespace morvane::app

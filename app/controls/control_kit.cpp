/*
 * Serves QML by reading the application's palette and fonts at the moment of each call and by
 * forwarding text and shape requests to the helpers, so a kit holds no state but its settings
 * pointer. Its event filter on the application object turns palette and font changes into the
 * signals that make bindings read again. The version text is shared by the whole process instead
 * of belonging to a kit.
 */
#include "app/controls/control_kit.h"

#include "app/controls/control_geometry.h"
#include "app/controls/control_palette.h"
#include "app/controls/vane_mark_geometry.h"
#include "app/controls/viewer_controls.h"
#include "app/controls/viewer_controls_text.h"
#include "link/product_identity.h"
#include "viewer/display_events.h"

#include <QClipboard>
#include <QEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPalette>
#include <QQmlEngine>

namespace morvane::app {
namespace {

// Hands out a reference to one static string, so an assignment through it changes what every kit
// returns. The build's version is filled in on the first call, even when that call is about to
// replace it.
QString& shownVersion() {
    static QString text = QString::fromStdString(link::ProductIdentity::version());
    return text;
}

}  // namespace

ControlKit::ControlKit(ControlSettings* settings, QObject* parent) : QObject(parent), settings_(settings) {
    // A kit made before the application object exists installs no filter, so eventFilter never
    // emits its palette and font signals.
    if (QCoreApplication::instance()) QCoreApplication::instance()->installEventFilter(this);
}

ControlKit* ControlKit::create(QQmlEngine* engine, QJSEngine*) {
    // The engine becomes the parent and deletes its kit with itself; the settings are the same
    // object on every call.
    return new ControlKit(registerControlKit(), engine);
}

bool ControlKit::eventFilter(QObject* watched, QEvent* event) {
    // A filter on the application object also sees events bound for other objects. Without this
    // test, a change delivered to several receivers would be signalled several times.
    if (watched == QCoreApplication::instance()) {
        if (event->type() == QEvent::ApplicationPaletteChange) emit paletteChanged();
        if (event->type() == QEvent::ApplicationFontChange) emit fontsChanged();
    }
    // The base class returns false, so the event goes on to its receiver; the filter only
    // observes.
    return QObject::eventFilter(watched, event);
}

QColor ControlKit::window() const {
    return QGuiApplication::palette().color(QPalette::Window);
}
QColor ControlKit::controlBackground() const {
    return QGuiApplication::palette().color(QPalette::Base);
}
QColor ControlKit::primary() const {
    return QGuiApplication::palette().color(QPalette::WindowText);
}

QColor ControlKit::secondary() const {
    return fade(primary(), 0.55);
}

QColor ControlKit::accent() const {
    return QGuiApplication::palette().color(QPalette::Highlight);
}
QColor ControlKit::violet() const {
    return ControlPalette::violet();
}
QColor ControlKit::cyan() const {
    return ControlPalette::cyan();
}
QColor ControlKit::purple() const {
    return ControlPalette::purple();
}
QColor ControlKit::green() const {
    return ControlPalette::green();
}
QString ControlKit::uiFont() const {
    return QGuiApplication::font().family();
}
QString ControlKit::fixedFont() const {
    // Named rather than left to the desktop's choice, so the version and the diagnostics look the
    // same wherever DejaVu is installed; the desktop's fixed-width family where it is not.
    static const QString named = QStringLiteral("DejaVu Sans Mono");
    if (QFontDatabase::hasFamily(named)) return named;
    return QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
}
QString ControlKit::productName() const {
    return QString::fromStdString(link::ProductIdentity::name());
}
QString ControlKit::productVersion() const {
    return shownVersion();
}

void ControlKit::showProductVersion(const QString& text) {
    // The property is declared CONSTANT, so a binding that has already read the version is not
    // told of the new text.
    shownVersion() = text;
}

QString ControlKit::vaneMarkScreenOutline() const {
    // The mark's geometry is fixed, so the path text is worked out on the first read and kept.
    static const QString outline = ControlGeometry::svgPath(VaneMarkGeometry::screenOutline());
    return outline;
}

QColor ControlKit::fade(const QColor& colour, double opacity) const {
    QColor faded = colour;
    // Scales the alpha already there instead of replacing it: a colour at 0.8 faded by 0.55 ends
    // at 0.44. The product has to stay between 0 and 1, the range setAlphaF accepts.
    faded.setAlphaF(static_cast<float>(colour.alphaF() * opacity));
    return faded;
}

QString ControlKit::roundedRectPath(double width, double height, double radius, double inset) const {
    return ControlGeometry::svgPath(ControlGeometry::continuousRect(width, height, radius, inset));
}

QVariantList ControlKit::symbolParts(const QString& name) const {
    return ControlGeometry::symbol(name);
}

QVariantMap ControlKit::hero(bool hasPicture, bool gpuFailed, bool gpuReady, bool connecting) const {
    const HeroState state = ViewerControlsText::hero(hasPicture, gpuFailed, gpuReady, connecting);
    // QML looks these keys up by name, so renaming one compiles but leaves the view with an
    // undefined value.
    return {{"row", state.row},
            {"pill", state.pill},
            {"symbol", state.symbol},
            {"headline", state.headline},
            {"explanation", state.explanation}};
}

QString ControlKit::displayCheckTitle(bool gpuReady, bool gpuFailed) const {
    return ViewerControlsText::displayCheckTitle(gpuReady, gpuFailed);
}

QString ControlKit::keepAwakeFootnote(bool keepAwake) const {
    return ViewerControlsText::keepAwakeFootnote(keepAwake);
}

void replaceClipboardText(const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

void ControlKit::copyText(const QString& text) const {
    replaceClipboardText(text);
}

void ControlKit::copyDiagnostics(const QString& discoveryDiagnostic, const QString& status, bool listening,
                                 const QString& powerDiagnostic, const QString& focusDiagnostic) const {
    const QString events = QString::fromStdString(viewer::DisplayEvents::shared().report());
    copyText(ViewerControlsText::diagnostics(discoveryDiagnostic, status, listening, powerDiagnostic,
                                             focusDiagnostic, events));
}

}  // namespace morvane::app

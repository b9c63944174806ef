/*
 * Hosts QML in a real window for the tests and compares its pictures with stored references.
 * prepareQuick() comes first, because it fixes the process-wide state that drawing depends on; a
 * QuickView then compiles a snippet, shows it and waits until it is exposed. Lookups walk the
 * visual item tree, and clicks scroll an item into view before sending a mouse event to its
 * centre. The image functions take their folders from environment variables and leave actual and
 * difference pictures behind when a comparison fails.
 */
#include "tests/app/controls/quick_fixture.h"

#include "app/controls/control_kit.h"
#include "app/controls/control_settings.h"
#include "app/controls/support_diagnostics_object.h"
#include "app/controls/viewer_controls.h"
#include "viewer/display/qt_main_queue.h"

#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QPalette>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTest>
#include <QUrl>

#include <algorithm>
#include <cstdlib>

namespace morvane::app::testing {
namespace {

// An unset variable and an empty one both come back as an empty string, so callers cannot tell
// them apart.
QString environment(const char* name) {
    return QString::fromLocal8Bit(qgetenv(name));
}

QString outputFolder() {
    const QString folder = environment("MORVANE_SCREENSHOT_OUTPUT");
    QDir().mkpath(folder);
    return folder;
}

// All three colour groups get the same colours, so a picture does not depend on whether the window
// happens to have focus.
QPalette palette(QColor window, QColor base, QColor text) {
    QPalette colours;
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        colours.setColor(group, QPalette::Window, window);
        colours.setColor(group, QPalette::Base, base);
        colours.setColor(group, QPalette::WindowText, text);
        colours.setColor(group, QPalette::Text, text);
        colours.setColor(group, QPalette::ButtonText, text);
        colours.setColor(group, QPalette::Button, base);
        colours.setColor(group, QPalette::Highlight, QColor(10, 132, 255));
        // lighter(160) multiplies the colour's brightness by 1.6, so text of (29, 29, 31) gives
        // about (46, 46, 50). Near-white text is already close to the limit and tops out at full
        // brightness.
        colours.setColor(group, QPalette::Mid, text.lighter(160));
        colours.setColor(group, QPalette::Dark, text.lighter(120));
    }
    return colours;
}

}  // namespace

void prepareQuick() {
    // The static initialiser runs once per process. What follows it runs on every call, so a
    // palette or setting changed by one test does not leak into the next.
    static const bool prepared = [] {
        // Qt Quick's graphics backend has to be chosen before the first window is created, so this
        // comes ahead of everything else.
        useVulkanSceneGraph();
        registerControlKit();
        // The pictures must not change with the project's version.
        ControlKit::showProductVersion("dev");
        QFont font("DejaVu Sans");
        // A size in pixels, unlike one in points, does not vary with the screen's DPI.
        font.setPixelSize(13);
        QGuiApplication::setFont(font);
        return true;
    }();
    (void)prepared;
    useLightPalette();
    registerControlKit()->setReduceTransparency(false);
    registerControlKit()->setIncreaseContrast(false);
}

void useLightPalette() {
    QGuiApplication::setPalette(palette(QColor(236, 236, 236), QColor(255, 255, 255), QColor(29, 29, 31)));
}

void useDarkPalette() {
    QGuiApplication::setPalette(palette(QColor(30, 30, 32), QColor(44, 44, 46), QColor(235, 235, 240)));
}

QuickView::QuickView(const QString& source, QSize size, const QVariantMap& properties)
    : view_(std::make_unique<QQuickView>()) {
    view_->setResizeMode(QQuickView::SizeRootObjectToView);
    view_->setColor(Qt::black);
    // Nothing is loaded from this address; it serves as the base for relative URLs and as the name
    // shown in error messages.
    const QUrl url("qrc:/morvane/tests/View.qml");
    const QString text =
        "import QtQuick\nimport QtQuick.Shapes\nimport QtQuick.Layouts\nimport Morvane.Controls\n" + source;
    auto* component = new QQmlComponent(view_->engine(), view_.get());
    component->setData(text.toUtf8(), url);
    // Initial properties are set while the object is being created, so bindings see them from the
    // start and required properties are satisfied.
    QObject* object = component->isReady() ? component->createWithInitialProperties(properties) : nullptr;
    // A snippet that fails to compile records a test failure and leaves the view empty and
    // unshown. root() and find() then return null, which callers have to check.
    if (!object) {
        ADD_FAILURE() << component->errorString().toStdString();
        return;
    }
    // Hands the component and the object to the view, which shows the object as its root item.
    view_->setContent(url, component, object);
    view_->resize(size);
    view_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
}

std::unique_ptr<QuickView> QuickView::controls(QObject* model, QSize size) {
    // As the entry point makes them: with a support report of their own over a main queue.
    auto support =
        std::make_unique<SupportDiagnosticsObject>(viewer::display::QtMainQueue::create("test.main"));
    auto view = std::make_unique<QuickView>(
        "ViewerControls {}", size,
        QVariantMap{{"model", QVariant::fromValue(model)},
                    {"support", QVariant::fromValue(static_cast<QObject*>(support.get()))}});
    // Ownership moves to the root item, so the report lives as long as the QML that uses it. If
    // creation failed there is no root, and the unique_ptr deletes the report on return.
    if (view->root()) support.release()->setParent(view->root());
    return view;
}

QuickView::~QuickView() = default;

QQuickItem* QuickView::root() const {
    return view_->rootObject();
}

// Follows visual children, not QObject children, and includes invisible items. Each item comes
// before its own descendants, and a null item gives an empty list.
QList<QQuickItem*> descendants(QQuickItem* item) {
    QList<QQuickItem*> found;
    if (!item) return found;
    for (QQuickItem* child : item->childItems()) {
        found.append(child);
        found.append(descendants(child));
    }
    return found;
}

// Returns the first match in depth-first order, so a repeated name hides later ones. The root
// itself is not searched.
QQuickItem* QuickView::find(const char* objectName) const {
    for (QQuickItem* item : descendants(root()))
        if (item->objectName() == QLatin1String(objectName)) return item;
    return nullptr;
}

QImage QuickView::grab() {
    QCoreApplication::processEvents();
    QTest::qWait(30);
    // The fixed 32-bit format lets matchesReference() read each scan line directly as QRgb values.
    return view_->grabWindow().convertToFormat(QImage::Format_ARGB32);
}

void QuickView::click(const char* objectName) {
    QQuickItem* item = find(objectName);
    // ASSERT leaves only this function; the calling test carries on after the failure is recorded.
    ASSERT_NE(item, nullptr) << objectName;
    click(item);
}

void QuickView::click(QQuickItem* item) {
    ASSERT_TRUE(item->isVisible());
    // Scroll the item into view first, as a person would, once the layout has settled.
    grab();
    // Looks for the nearest ancestor that scrolls, recognised by its contentY and contentHeight
    // properties, and adjusts only that one.
    for (QQuickItem* up = item->parentItem(); up; up = up->parentItem()) {
        if (!up->property("contentY").isValid() || !up->property("contentHeight").isValid()) continue;
        QQuickItem* content = up->property("contentItem").value<QQuickItem*>();
        const double top = item->mapToItem(content, QPointF(0, 0)).y();
        const double room = std::max(0.0, up->property("contentHeight").toDouble() - up->height());
        // Aims to leave 20 above the item, within the scroll range. With content 900 high in a
        // view of 420 the room is 480: an item at 600 asks for 580 and gets 480, and one at 10
        // gets 0. The max() above keeps the upper bound from falling below 0, which std::clamp
        // requires.
        up->setProperty("contentY", std::clamp(top - 20, 0.0, room));
        grab();
        break;
    }
    // Computed after scrolling, because the item's place in the window has just changed.
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(view_.get(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    QCoreApplication::processEvents();
}

::testing::AssertionResult matchesReference(const QImage& image, const QString& name, int channelTolerance,
                                            int allowedPixels) {
    const QString references = environment("MORVANE_SCREENSHOT_REFERENCES");
    const QString referencePath = references + "/" + name + ".png";
    if (environment("MORVANE_RENEW_SCREENSHOTS") == "1" && environment("CI") != "true") {
        QDir().mkpath(references);
        if (!image.save(referencePath))
            return ::testing::AssertionFailure() << "could not write " << referencePath.toStdString();
        return ::testing::AssertionSuccess() << "renewed";
    }
    const QImage reference = QImage(referencePath).convertToFormat(QImage::Format_ARGB32);
    const QString actualPath = outputFolder() + "/" + name + ".actual.png";
    // A missing or unreadable file loads as a null image, so a new picture fails until a reference
    // has been stored for it.
    if (reference.isNull()) {
        image.save(actualPath);
        return ::testing::AssertionFailure()
               << "no reference " << referencePath.toStdString() << "; got " << actualPath.toStdString();
    }
    if (reference.size() != image.size()) {
        image.save(actualPath);
        return ::testing::AssertionFailure()
               << name.toStdString() << ": size " << image.width() << "x" << image.height() << ", reference "
               << reference.width() << "x" << reference.height();
    }
    QImage difference(image.size(), QImage::Format_ARGB32);
    difference.fill(Qt::black);
    int differing = 0;
    int largest = 0;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb* got = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        const QRgb* want = reinterpret_cast<const QRgb*>(reference.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // A pixel's difference is that of its worst channel, not a sum: channels off by 4, 0
            // and 10 count as 10.
            const int delta = std::max(
                {std::abs(qRed(got[x]) - qRed(want[x])), std::abs(qGreen(got[x]) - qGreen(want[x])),
                 std::abs(qBlue(got[x]) - qBlue(want[x])), std::abs(qAlpha(got[x]) - qAlpha(want[x]))});
            largest = std::max(largest, delta);
            if (delta > channelTolerance) {
                ++differing;
                // Differing pixels run from yellow to red on black as the difference grows: 10
                // gives (255, 245, 0) and 255 gives pure red.
                difference.setPixel(x, y, qRgb(255, 255 - std::min(255, delta), 0));
            }
        }
    }
    // Only the number of differing pixels decides; how far off the worst one is appears in the
    // message but does not affect the result.
    if (differing <= allowedPixels) return ::testing::AssertionSuccess();
    image.save(actualPath);
    difference.save(outputFolder() + "/" + name + ".difference.png");
    return ::testing::AssertionFailure()
           << name.toStdString() << ": " << differing << " pixels differ by more than " << channelTolerance
           << " (largest " << largest << "); see " << actualPath.toStdString();
}

// The plain .png ending keeps these pictures apart from the .actual.png and .difference.png files
// that a failed comparison writes to the same folder.
void keep(const QImage& image, const QString& name) {
    image.save(outputFolder() + "/" + name + ".png");
}

}  // namespace morvane::app::testing

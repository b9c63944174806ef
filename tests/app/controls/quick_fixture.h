#pragma once

#include <QImage>
#include <QList>
#include <QQuickView>
#include <QString>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <memory>

class QQuickItem;

namespace morvane::app::testing {

// Sets up the process for the window tests once: Vulkan scene graph, the kit, the fixed light
// palette, the DejaVu fonts and a fixed version text. Every test starts from the light palette and
// default settings.
void prepareQuick();
void useLightPalette();
void useDarkPalette();

// Every item below the given one, depth first.
QList<QQuickItem*> descendants(QQuickItem* item);

// A view of a QML item at a fixed size, shown and drawn.
class QuickView {
  public:
    // `source` is QML text that may use every kit component; `properties` are set on its root.
    QuickView(const QString& source, QSize size, const QVariantMap& properties = {});
    // The controls window's content, with a support report of its own.
    static std::unique_ptr<QuickView> controls(QObject* model, QSize size = {560, 700});
    ~QuickView();

    QQuickView& window() { return *view_; }
    QQuickItem* root() const;
    QQuickItem* find(const char* objectName) const;
    // Waits until the scene has been drawn with every pending change, then reads it back.
    QImage grab();
    // Clicks the middle of the named item.
    void click(const char* objectName);
    void click(QQuickItem* item);

  private:
    std::unique_ptr<QQuickView> view_;
};

// Compares the image with the stored reference `name`.png: at most `channelTolerance` per channel,
// and at most `allowedPixels` pixels beyond that. On failure the actual image and the difference
// are written to the output folder. With MORVANE_RENEW_SCREENSHOTS=1 (never under CI) the
// reference is written instead.
::testing::AssertionResult matchesReference(const QImage& image, const QString& name,
                                            int channelTolerance = 6, int allowedPixels = 40);
// Saves the image beside the comparisons' output, for a look at it.
void keep(const QImage& image, const QString& name);

}  // namespace morvane::app::testing

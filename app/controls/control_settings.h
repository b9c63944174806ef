#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>

namespace morvane::app {

// The two accessibility choices the kit follows. Reduce transparency has no desktop setting on this
// system and starts off; increased contrast starts from the desktop's high-contrast theme when one
// is named. Tests and the application may set either at any time; the views redraw at once.
class ControlSettings : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The kit holds the one settings object.")
    Q_PROPERTY(bool reduceTransparency READ reduceTransparency WRITE setReduceTransparency NOTIFY changed)
    Q_PROPERTY(bool increaseContrast READ increaseContrast WRITE setIncreaseContrast NOTIFY changed)

  public:
    explicit ControlSettings(QObject* parent = nullptr);

    bool reduceTransparency() const { return reduceTransparency_; }
    bool increaseContrast() const { return increaseContrast_; }
    void setReduceTransparency(bool value);
    void setIncreaseContrast(bool value);

    // The desktop's high-contrast choice as far as it can be read: a GTK theme named high-contrast.
    static bool desktopHighContrast();

  signals:
    void changed();

  private:
    bool reduceTransparency_ = false;
    bool increaseContrast_ = false;
};

}  // namespace morvane::app

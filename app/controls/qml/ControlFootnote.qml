import QtQuick
import Morvane.Controls

// A secondary note in 12 points with 3 points between lines; it wraps onto as many lines as its
// width needs and is never cut.
ControlText {
    width: parent ? parent.width : implicitWidth
    font.pixelSize: 12
    color: ControlKit.secondary
    wrapMode: Text.Wrap
    lineHeightMode: Text.FixedHeight
    lineHeight: Math.ceil(fontMetrics.height) + 3

    FontMetrics {
        id: fontMetrics
        font.family: ControlKit.uiFont
        font.pixelSize: 12
    }
}

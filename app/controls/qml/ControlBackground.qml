import QtQuick
import QtQuick.Shapes
import Morvane.Controls

// The window's background: the window colour with a violet halo at the top-left corner and a cyan
// one at the bottom-right. With reduce transparency the halos are not drawn at all.
Item {
    id: background

    readonly property bool halos: !ControlKit.settings.reduceTransparency

    Rectangle {
        anchors.fill: parent
        color: ControlKit.window
    }

    Shape {
        anchors.fill: parent
        visible: background.halos

        ShapePath {
            strokeColor: "transparent"
            fillGradient: RadialGradient {
                centerX: 0
                centerY: 0
                centerRadius: 480
                focalX: 0
                focalY: 0
                GradientStop {
                    position: 0
                    color: ControlKit.fade(ControlKit.violet, 0.16)
                }
                GradientStop {
                    position: 1
                    color: ControlKit.fade(ControlKit.violet, 0)
                }
            }
            startX: 0
            startY: 0
            PathLine { x: background.width; y: 0 }
            PathLine { x: background.width; y: background.height }
            PathLine { x: 0; y: background.height }
            PathLine { x: 0; y: 0 }
        }
    }

    Shape {
        anchors.fill: parent
        visible: background.halos

        ShapePath {
            strokeColor: "transparent"
            fillGradient: RadialGradient {
                centerX: background.width
                centerY: background.height
                centerRadius: 350
                focalX: background.width
                focalY: background.height
                GradientStop {
                    position: 0
                    color: ControlKit.fade(ControlKit.cyan, 0.10)
                }
                GradientStop {
                    position: 1
                    color: ControlKit.fade(ControlKit.cyan, 0)
                }
            }
            startX: 0
            startY: 0
            PathLine { x: background.width; y: 0 }
            PathLine { x: background.width; y: background.height }
            PathLine { x: 0; y: background.height }
            PathLine { x: 0; y: 0 }
        }
    }
}

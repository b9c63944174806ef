import QtQuick
import QtQuick.Shapes
import Qt5Compat.GraphicalEffects as Effects
import Morvane.Controls

// A small monitor in front of a soft violet halo, with the logo mark on its screen; the screen
// lights up in the brand colours while connected. 154 high, as wide as it is given, content centred.
Item {
    id: illustration

    property bool connected: false

    implicitHeight: 154
    implicitWidth: 230
    Accessible.ignored: true

    Item {
        id: haloShape
        readonly property real margin: 48
        width: 230 + 2 * margin
        height: 55 + 2 * margin
        visible: false

        // No layer of its own: the blur smooths its edge, and a layer inside a hidden blur source
        // is never drawn.
        Shape {
            anchors.fill: parent

            ShapePath {
                strokeColor: "transparent"
                fillColor: ControlKit.fade(ControlKit.violet, 0.12)
                PathAngleArc {
                    centerX: haloShape.width / 2
                    centerY: haloShape.height / 2
                    radiusX: 115
                    radiusY: 27.5
                    startAngle: 0
                    sweepAngle: 360
                }
            }
        }
    }

    Effects.FastBlur {
        source: haloShape
        width: haloShape.width
        height: haloShape.height
        anchors.centerIn: parent
        anchors.verticalCenterOffset: 43
        radius: 44
        transparentBorder: true
    }

    Column {
        anchors.centerIn: parent
        spacing: 0

        Item {
            id: screen
            width: 204
            height: 126

            ControlShape {
                anchors.fill: parent
                radius: 13
                fillColor: Qt.rgba(0.075, 0.075, 0.12, 1)
            }

            ControlShape {
                anchors.fill: parent
                anchors.margins: 6
                radius: 9
                fillGradient: illustration.connected ? litPanel : darkPanel

                LinearGradient {
                    id: litPanel
                    x1: 0
                    y1: 0
                    x2: 192
                    y2: 114
                    GradientStop {
                        position: 0
                        color: Qt.rgba(0.25, 0.12, 0.57, 1)
                    }
                    GradientStop {
                        position: 0.5
                        color: ControlKit.violet
                    }
                    GradientStop {
                        position: 1
                        color: ControlKit.cyan
                    }
                }

                LinearGradient {
                    id: darkPanel
                    x1: 0
                    y1: 0
                    x2: 192
                    y2: 114
                    GradientStop {
                        position: 0
                        color: Qt.rgba(0.13, 0.11, 0.23, 1)
                    }
                    GradientStop {
                        position: 1
                        color: Qt.rgba(0.08, 0.11, 0.19, 1)
                    }
                }
            }

            VaneMark {
                width: 66
                height: 66
                anchors.centerIn: parent
                opacity: illustration.connected ? 0.95 : 0.6
            }

            ControlShape {
                anchors.fill: parent
                radius: 13
                strokeWidth: 1
                strokeColor: ControlKit.fade(ControlKit.primary, 0.15)
            }
        }

        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 23
            height: 12
            color: ControlKit.fade(ControlKit.primary, 0.18)
        }

        ControlShape {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 70
            height: 4
            radius: 3
            fillColor: ControlKit.fade(ControlKit.primary, 0.24)
        }
    }
}

import QtQuick
import QtQuick.Shapes
import Morvane.Display

// The waiting screen. Laid out on a 1440 x 900 canvas: the background scaled to cover the screen,
// the labels scaled to stay wholly visible, both centred. In standby, and when the service is
// stopped, the screen is plain black.
Item {
    id: root

    required property MonitorScreenState screenState
    required property string productName

    readonly property real canvasWidth: 1440
    readonly property real canvasHeight: 900
    readonly property real backgroundScale: Math.max(width / canvasWidth, height / canvasHeight)
    readonly property real labelScale: Math.min(width / canvasWidth, height / canvasHeight)
    readonly property string fontFamily: "DejaVu Sans"
    readonly property string monospacedFamily: "DejaVu Sans Mono"

    clip: true

    Rectangle {
        anchors.fill: parent
        color: "black"
    }

    MonitorAurora {
        objectName: "background"
        visible: !root.screenState.dark
        x: (root.width - width) / 2
        y: (root.height - height) / 2
        scale: root.backgroundScale
        renderScale: root.backgroundScale
        Accessible.ignored: true
    }

    Item {
        objectName: "labels"
        visible: !root.screenState.dark
        width: root.canvasWidth
        height: root.canvasHeight
        x: (root.width - width) / 2
        y: (root.height - height) / 2
        scale: root.labelScale

        Item {
            id: content
            anchors.fill: parent
            anchors.leftMargin: 60
            anchors.rightMargin: 60
            anchors.topMargin: 44
            anchors.bottomMargin: 44

            Text {
                id: productLabel
                objectName: "productName"
                anchors.left: parent.left
                anchors.top: parent.top
                text: root.productName.toUpperCase()
                color: Qt.rgba(1, 1, 1, 0.45)
                font.family: root.fontFamily
                font.pixelSize: 11
                font.weight: Font.Medium
                font.letterSpacing: 5
            }

            // Between the top and bottom rows, with equal room above and below, then moved up.
            Column {
                id: message
                objectName: "message"
                anchors.horizontalCenter: parent.horizontalCenter
                y: productLabel.height + (content.height - productLabel.height - height - bottomRow.height) / 2 - 65
                spacing: 18

                Text {
                    objectName: "title"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: root.screenState.title
                    color: Qt.rgba(1, 1, 1, 0.95)
                    font.family: root.fontFamily
                    font.pixelSize: 68
                    font.weight: Font.Light
                    font.letterSpacing: -2.5
                }

                Text {
                    objectName: "hint"
                    anchors.horizontalCenter: parent.horizontalCenter
                    visible: text !== ""
                    text: root.screenState.hint
                    width: root.screenState.showsProblem ? Math.min(implicitWidth, 600) : implicitWidth
                    wrapMode: root.screenState.showsProblem ? Text.WordWrap : Text.NoWrap
                    horizontalAlignment: Text.AlignHCenter
                    color: Qt.rgba(1, 1, 1, root.screenState.showsProblem ? 0.55 : 0.5)
                    font.family: root.fontFamily
                    font.pixelSize: root.screenState.showsProblem ? 15 : 16
                }
            }

            Item {
                id: bottomRow
                objectName: "bottomRow"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: Math.max(countdownGroup.height, controlsGroup.height)
                opacity: 0.4

                Row {
                    id: countdownGroup
                    objectName: "countdown"
                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter
                    visible: root.screenState.countdown !== ""
                    spacing: 8

                    MoonSymbol {
                        anchors.verticalCenter: parent.verticalCenter
                        Accessible.ignored: true
                    }
                    Text {
                        objectName: "countdownText"
                        anchors.verticalCenter: parent.verticalCenter
                        text: root.screenState.countdown
                        color: "white"
                        font.family: root.monospacedFamily
                        font.pixelSize: 11
                    }
                }

                Row {
                    id: controlsGroup
                    objectName: "controlsHint"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 8

                    Rectangle {
                        objectName: "keyCap"
                        anchors.verticalCenter: parent.verticalCenter
                        width: keyLabel.implicitWidth + 12
                        height: keyLabel.implicitHeight + 6
                        radius: 4
                        color: "transparent"
                        border.width: 1
                        border.color: Qt.rgba(1, 1, 1, 0.15)

                        Text {
                            id: keyLabel
                            anchors.centerIn: parent
                            text: "esc"
                            color: "white"
                            font.family: root.monospacedFamily
                            font.pixelSize: 10
                            font.weight: Font.Medium
                        }
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Controls"
                        color: "white"
                        font.family: root.fontFamily
                        font.pixelSize: 11
                    }
                }
            }
        }
    }

    // A thin crescent, 11 points high, for the countdown.
    component MoonSymbol: Shape {
        width: 11
        height: 11
        layer.enabled: GraphicsInfo.api !== GraphicsInfo.Software
        layer.samples: 4
        ShapePath {
            strokeColor: "white"
            strokeWidth: 1
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            joinStyle: ShapePath.RoundJoin
            startX: 4.93
            startY: 0.94
            PathArc {
                x: 10.01
                y: 6.41
                radiusX: 4.6
                radiusY: 4.6
                useLargeArc: true
                direction: PathArc.Counterclockwise
            }
            PathArc {
                x: 4.93
                y: 0.94
                radiusX: 3.9
                radiusY: 3.9
                direction: PathArc.Clockwise
            }
        }
    }
}

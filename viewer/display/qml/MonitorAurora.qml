import QtQuick
import QtQuick.Shapes
import Qt5Compat.GraphicalEffects as Effects

// The waiting screen's background on the 1440 x 900 canvas: a dark fill, two soft glows, a tilted
// ring with its halo and a shade from the top. Rendered as one group; it does not move. The
// software scene graph draws neither layers nor blurs, so there the halo is two plain, faint rims
// and nothing is layered.
Item {
    id: aurora

    readonly property color violet: Qt.rgba(0.48, 0.19, 1.0, 1)
    readonly property color blue: Qt.rgba(0.12, 0.36, 1.0, 1)
    // How much larger the group is shown; it is rendered at that size so the thin rim stays sharp.
    property real renderScale: 1
    readonly property bool software: GraphicsInfo.api === GraphicsInfo.Software

    function faded(colour, alpha) {
        return Qt.rgba(colour.r, colour.g, colour.b, alpha)
    }

    width: 1440
    height: 900
    layer.enabled: !software
    layer.smooth: true
    layer.textureSize: Qt.size(Math.ceil(width * renderScale), Math.ceil(height * renderScale))

    Rectangle {
        anchors.fill: parent
        color: Qt.rgba(0.012, 0.012, 0.028, 1)
    }

    SoftGlow {
        centreX: 0.2 * aurora.width
        centreY: 0.86 * aurora.height
        radius: 640
        inner: aurora.faded(aurora.violet, 0.48)
        middle: aurora.faded(aurora.violet, 0.12)
    }

    SoftGlow {
        centreX: 0.82 * aurora.width
        centreY: 0.72 * aurora.height
        radius: 590
        inner: aurora.faded(aurora.blue, 0.44)
        middle: aurora.faded(aurora.blue, 0.1)
    }

    // The ring: a 1460 x 540 frame turned by -17 degrees about its centre, centred at (740, 860).
    Item {
        objectName: "ring"
        width: 1460
        height: 540
        x: 740 - width / 2
        y: 860 - height / 2
        rotation: -17

        Rim {
            id: wideHalo
            lineWidth: aurora.software ? 60 : 100
            margin: 200
            visible: aurora.software
            opacity: aurora.software ? 0.12 : 1
        }
        Effects.GaussianBlur {
            visible: !aurora.software
            anchors.fill: wideHalo
            source: wideHalo
            radius: 75
            samples: 61
            deviation: 25
            opacity: 0.5
        }

        Rim {
            id: narrowHalo
            lineWidth: aurora.software ? 12 : 22
            margin: 40
            visible: aurora.software
            opacity: aurora.software ? 0.3 : 1
        }
        Effects.GaussianBlur {
            visible: !aurora.software
            anchors.fill: narrowHalo
            source: narrowHalo
            radius: 20
            samples: 41
            deviation: 20 / 3
            opacity: 0.7
        }

        Shape {
            anchors.fill: parent
            layer.enabled: !aurora.software
            layer.samples: 4
            ShapePath {
                strokeColor: "transparent"
                fillGradient: LinearGradient {
                    x1: 0
                    y1: 0
                    x2: 0
                    y2: 540
                    GradientStop { position: 0; color: Qt.rgba(0.035, 0.027, 0.09, 1) }
                    GradientStop { position: 1; color: Qt.rgba(0.005, 0.009, 0.02, 1) }
                }
                PathAngleArc {
                    centerX: 730
                    centerY: 270
                    radiusX: 730
                    radiusY: 270
                    startAngle: 0
                    sweepAngle: 360
                    moveToStart: true
                }
            }
        }

        Rim {
            lineWidth: 1.5
            margin: 4
            layer.enabled: !aurora.software
            layer.samples: 4
        }
    }

    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0; color: Qt.rgba(0, 0, 0, 0.38) }
            GradientStop { position: 0.7; color: Qt.rgba(0, 0, 0, 0) }
        }
    }

    // A radial gradient over the whole canvas: `inner` at the centre, `middle` halfway out, clear
    // from `radius` on.
    component SoftGlow: Shape {
        id: glow
        property real centreX
        property real centreY
        property real radius
        property color inner
        property color middle
        anchors.fill: parent
        ShapePath {
            strokeColor: "transparent"
            fillGradient: RadialGradient {
                centerX: glow.centreX
                centerY: glow.centreY
                centerRadius: glow.radius
                focalX: glow.centreX
                focalY: glow.centreY
                focalRadius: 0
                GradientStop { position: 0; color: glow.inner }
                GradientStop { position: 0.5; color: glow.middle }
                GradientStop { position: 1; color: Qt.rgba(glow.middle.r, glow.middle.g, glow.middle.b, 0) }
            }
            startX: 0
            startY: 0
            PathLine { x: glow.width; y: 0 }
            PathLine { x: glow.width; y: glow.height }
            PathLine { x: 0; y: glow.height }
            PathLine { x: 0; y: 0 }
        }
    }

    // The ring's ellipse stroked `lineWidth` wide with the rim gradient, which runs from the
    // frame's leading to its trailing edge. Drawn in a frame grown by `margin` on every side, so
    // the stroke and a blur of it have room.
    component Rim: Shape {
        id: rim
        property real lineWidth
        property real margin
        readonly property color violet: Qt.rgba(0.48, 0.19, 1.0, 1)
        readonly property color blue: Qt.rgba(0.12, 0.36, 1.0, 1)
        readonly property color cyan: Qt.rgba(0.22, 0.85, 1.0, 1)
        x: -margin
        y: -margin
        width: 1460 + 2 * margin
        height: 540 + 2 * margin
        ShapePath {
            strokeColor: "transparent"
            fillRule: ShapePath.OddEvenFill
            fillGradient: LinearGradient {
                x1: rim.margin
                y1: 0
                x2: rim.margin + 1460
                y2: 0
                GradientStop { position: 0; color: Qt.rgba(rim.violet.r, rim.violet.g, rim.violet.b, 0.2) }
                GradientStop { position: 0.25; color: rim.violet }
                GradientStop { position: 0.44; color: Qt.rgba(0.67, 0.56, 1.0, 1) }
                GradientStop { position: 0.67; color: rim.cyan }
                GradientStop { position: 1; color: Qt.rgba(rim.blue.r, rim.blue.g, rim.blue.b, 0.4) }
            }
            PathAngleArc {
                centerX: rim.margin + 730
                centerY: rim.margin + 270
                radiusX: 730 + rim.lineWidth / 2
                radiusY: 270 + rim.lineWidth / 2
                startAngle: 0
                sweepAngle: 360
                moveToStart: true
            }
            PathAngleArc {
                centerX: rim.margin + 730
                centerY: rim.margin + 270
                radiusX: 730 - rim.lineWidth / 2
                radiusY: 270 - rim.lineWidth / 2
                startAngle: 0
                sweepAngle: 360
                moveToStart: true
            }
        }
    }
}

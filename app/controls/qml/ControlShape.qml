import QtQuick
import QtQuick.Shapes
import Morvane.Controls

// A rounded rectangle with continuous corners: the one shape behind every background, outline and
// hit area of the kit. Content is never clipped to it. Shapes draw without antialiasing, so each is
// drawn into a multisampled layer at its shown size.
Item {
    id: shape

    property real radius: 0
    property color fillColor: "transparent"
    property ShapeGradient fillGradient: null
    property color strokeColor: "transparent"
    // 0 draws no outline; an outline is the kit's plain stroke, inset by half its width.
    property real strokeWidth: 0
    // The shape itself, for a control that takes clicks only inside it (containmentMask).
    readonly property alias area: path

    layer.enabled: width > 0 && height > 0
    layer.samples: 4
    layer.smooth: true

    Shape {
        id: path
        anchors.fill: parent
        containsMode: Shape.FillContains

        ShapePath {
            // A clear fill colour would leave out the fill, gradient included.
            fillColor: shape.fillGradient ? "black" : shape.fillColor
            fillGradient: shape.fillGradient
            strokeColor: shape.strokeWidth > 0 ? shape.strokeColor : "transparent"
            strokeWidth: shape.strokeWidth > 0 ? shape.strokeWidth : -1
            capStyle: ShapePath.FlatCap
            joinStyle: ShapePath.MiterJoin
            miterLimit: 10

            PathSvg {
                path: ControlKit.roundedRectPath(shape.width, shape.height, shape.radius, shape.strokeWidth / 2)
            }
        }
    }
}

pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Shapes
import Morvane.Controls

// A symbol image by name, drawn from the kit's own 16-unit drawings at `size` points. An unknown
// name draws nothing and takes no room.
Item {
    id: symbol

    property string name
    property color color: ControlKit.primary
    // The colour of the parts cut out of a filled symbol (the check inside a filled circle).
    property color knockoutColor: ControlKit.window
    property real size: 14
    readonly property var parts: ControlKit.symbolParts(name)
    readonly property real unit: size / 16

    visible: parts.length > 0
    implicitWidth: visible ? size : 0
    implicitHeight: visible ? size : 0
    Accessible.ignored: true
    layer.enabled: visible
    layer.samples: 4
    layer.smooth: true

    Repeater {
        model: symbol.parts

        Shape {
            id: part
            required property var modelData
            anchors.fill: parent
            // The drawings are in 16 units; the stroke scales with them.
            transform: Scale {
                xScale: symbol.unit
                yScale: symbol.unit
            }

            ShapePath {
                readonly property color ink: part.modelData.knockout ? symbol.knockoutColor : symbol.color
                fillColor: part.modelData.fill ? ink : "transparent"
                strokeColor: part.modelData.fill ? "transparent" : ink
                strokeWidth: part.modelData.fill ? -1 : 1.5
                capStyle: ShapePath.RoundCap
                joinStyle: ShapePath.RoundJoin

                PathSvg {
                    path: part.modelData.path
                }
            }
        }
    }
}

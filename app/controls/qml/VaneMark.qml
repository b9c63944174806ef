import QtQuick
import QtQuick.Shapes
import Morvane.Controls

// The logo mark: a screen corner, a screen and a stand, drawn on a 128-unit canvas scaled to the
// shorter side of the offered area and placed at its top-left corner. The screen is stroked with a
// gradient laid across the whole canvas; since a stroke cannot take a gradient here, its outline is
// filled instead.
Item {
    id: mark

    readonly property real scale128: Math.max(0, Math.min(width, height)) / 128

    Accessible.ignored: true

    Item {
        width: 128 * mark.scale128
        height: 128 * mark.scale128
        layer.enabled: width > 0
        layer.samples: 4
        layer.smooth: true

        Shape {
            width: 128
            height: 128
            transform: Scale {
                xScale: mark.scale128
                yScale: mark.scale128
            }

            ShapePath {
                strokeColor: ControlKit.violet
                strokeWidth: 6
                fillColor: "transparent"
                capStyle: ShapePath.RoundCap
                joinStyle: ShapePath.MiterJoin
                miterLimit: 10
                PathSvg {
                    path: "M91 22L35 22Q19 22 19 38L19 77"
                }
            }

            ShapePath {
                strokeColor: "transparent"
                fillRule: ShapePath.WindingFill
                fillGradient: LinearGradient {
                    x1: 0
                    y1: 0
                    x2: 128
                    y2: 128
                    GradientStop {
                        position: 0
                        color: ControlKit.violet
                    }
                    GradientStop {
                        position: 1
                        color: ControlKit.cyan
                    }
                }
                PathSvg {
                    path: ControlKit.vaneMarkScreenOutline
                }
            }

            ShapePath {
                strokeColor: ControlKit.cyan
                strokeWidth: 7
                fillColor: "transparent"
                capStyle: ShapePath.RoundCap
                joinStyle: ShapePath.MiterJoin
                miterLimit: 10
                PathSvg {
                    path: "M84 85L84 108"
                }
            }
        }
    }
}

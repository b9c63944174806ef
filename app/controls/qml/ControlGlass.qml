import QtQuick
import Morvane.Controls

// The surface behind the tab bar, with corner radius 18. With reduce transparency or increased
// contrast it is opaque (the control background with a 30 % outline); otherwise it is the
// translucent material with a faint 9 % outline. Its content is not clipped.
Item {
    id: glass

    default property alias content: holder.data
    readonly property bool opaque: ControlKit.settings.reduceTransparency || ControlKit.settings.increaseContrast
    readonly property real radius: 18

    ControlShape {
        anchors.fill: parent
        radius: glass.radius
        visible: glass.opaque
        fillColor: ControlKit.controlBackground
    }

    LegacyControlMaterial {
        anchors.fill: parent
        radius: glass.radius
        visible: !glass.opaque
    }

    Item {
        id: holder
        anchors.fill: parent
    }

    ControlShape {
        anchors.fill: parent
        radius: glass.radius
        strokeWidth: 1
        strokeColor: ControlKit.fade(ControlKit.primary, glass.opaque ? 0.30 : 0.09)
    }
}

import QtQuick
import QtQuick.Templates as T
import Morvane.Controls

// A switch with its label at the leading edge and the switch at the trailing edge.
T.Switch {
    id: control

    width: parent ? parent.width : implicitWidth
    implicitHeight: Math.max(contentItem.implicitHeight, indicator.height)
    implicitWidth: contentItem.implicitWidth + indicator.width + 12
    font.family: ControlKit.uiFont
    font.pixelSize: 13
    font.weight: Font.Medium
    Accessible.role: Accessible.CheckBox
    Accessible.name: text

    contentItem: ControlText {
        text: control.text
        font: control.font
        verticalAlignment: Text.AlignVCenter
        rightPadding: control.indicator.width + 12
        wrapMode: Text.Wrap
    }

    indicator: Item {
        width: 38
        height: 22
        x: control.width - width
        y: (control.height - height) / 2

        ControlShape {
            anchors.fill: parent
            radius: height / 2
            fillColor: control.checked ? ControlKit.accent : ControlKit.fade(ControlKit.primary, 0.12)
        }

        ControlShape {
            width: 20
            height: 20
            y: 1
            x: control.checked ? parent.width - width - 1 : 1
            radius: 10
            fillColor: "white"
            strokeWidth: 1
            strokeColor: ControlKit.fade("black", 0.12)
        }
    }
}

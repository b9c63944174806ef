import QtQuick
import Morvane.Controls

// A status pill: symbol and title, green while active and secondary otherwise, on a 5 % capsule.
Item {
    id: pill

    property string title
    property string symbol
    property bool active: false
    readonly property color ink: active ? ControlKit.green : ControlKit.secondary

    implicitWidth: label.implicitWidth + 24
    implicitHeight: label.implicitHeight + 14
    Accessible.role: Accessible.StaticText
    Accessible.name: title

    ControlShape {
        anchors.fill: parent
        radius: height / 2
        fillColor: ControlKit.fade(ControlKit.primary, 0.05)
    }

    Row {
        id: label
        anchors.centerIn: parent
        spacing: 5

        ControlSymbol {
            anchors.verticalCenter: parent.verticalCenter
            name: pill.symbol
            size: 13
            color: pill.ink
        }

        ControlText {
            anchors.verticalCenter: parent.verticalCenter
            text: pill.title
            font.pixelSize: 12
            font.weight: Font.DemiBold
            color: pill.ink
        }
    }
}

import QtQuick
import QtQuick.Templates as T
import Morvane.Controls

// A button in the kit's style: prominent (purple, white text) or quiet (a faint primary fill),
// radius 12, a 6 % outline; 40 % opacity while disabled, whatever its pressed state, 70 % while
// pressed.
T.Button {
    id: button

    property bool prominent: false
    property string symbol: ""
    readonly property color ink: prominent ? "white" : ControlKit.primary

    leftPadding: 17
    rightPadding: 17
    topPadding: 11
    bottomPadding: 11
    implicitWidth: contentItem.implicitWidth + leftPadding + rightPadding
    implicitHeight: contentItem.implicitHeight + topPadding + bottomPadding
    opacity: !enabled ? 0.4 : (down ? 0.7 : 1)
    font.family: ControlKit.uiFont
    font.pixelSize: 13
    font.weight: Font.DemiBold

    Accessible.role: Accessible.Button
    Accessible.name: text

    contentItem: Item {
        implicitWidth: children[0].implicitWidth
        implicitHeight: children[0].implicitHeight

        Row {
            anchors.centerIn: parent
            spacing: 6

            ControlSymbol {
                anchors.verticalCenter: parent.verticalCenter
                name: button.symbol
                size: 14
                color: button.ink
                knockoutColor: button.prominent ? ControlKit.purple : ControlKit.window
            }

            ControlText {
                anchors.verticalCenter: parent.verticalCenter
                text: button.text
                font: button.font
                color: button.ink
            }
        }
    }

    background: Item {
        ControlShape {
            anchors.fill: parent
            radius: 12
            fillColor: button.prominent ? ControlKit.purple : ControlKit.fade(ControlKit.primary, 0.07)
        }

        ControlShape {
            anchors.fill: parent
            radius: 12
            strokeWidth: 1
            strokeColor: ControlKit.fade(ControlKit.primary, 0.06)
        }
    }
}

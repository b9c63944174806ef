import QtQuick
import Morvane.Controls

// A title with a symbol image before it, as card headings use.
Row {
    id: label

    property string text
    property string symbol
    property int pixelSize: 13
    property int weight: Font.DemiBold

    spacing: 6
    Accessible.role: Accessible.StaticText
    Accessible.name: text

    ControlSymbol {
        anchors.verticalCenter: parent.verticalCenter
        name: label.symbol
        size: label.pixelSize + 2
    }

    ControlText {
        anchors.verticalCenter: parent.verticalCenter
        text: label.text
        font.pixelSize: label.pixelSize
        font.weight: label.weight
    }
}

import QtQuick
import Morvane.Controls

// A card grouping content: a column of children 14 apart, inset 20, on the control background
// (90 %, or opaque with reduce transparency) with radius 20 and an outline (7 %, or 35 % with
// increased contrast). Children take the card's inner width.
Item {
    id: card

    default property alias content: column.data

    width: parent ? parent.width : implicitWidth
    implicitWidth: column.implicitWidth + 40
    implicitHeight: column.height + 40

    ControlShape {
        anchors.fill: parent
        radius: 20
        fillColor: ControlKit.fade(ControlKit.controlBackground, ControlKit.settings.reduceTransparency ? 1 : 0.9)
    }

    Column {
        id: column
        x: 20
        y: 20
        width: card.width - 40
        spacing: 14
    }

    ControlShape {
        anchors.fill: parent
        radius: 20
        strokeWidth: 1
        strokeColor: ControlKit.fade(ControlKit.primary, ControlKit.settings.increaseContrast ? 0.35 : 0.07)
    }
}

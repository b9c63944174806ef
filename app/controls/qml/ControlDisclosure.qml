import QtQuick
import QtQuick.Templates as T
import Morvane.Controls

// A title that shows or hides its content when clicked. It starts collapsed each time it is made.
// Accessibility reads the title, with "Expanded" or "Collapsed" as its description.
Column {
    id: disclosure

    property string title
    property bool expanded: false
    default property alias content: holder.data

    spacing: 0
    width: parent ? parent.width : implicitWidth

    T.Button {
        id: header

        width: parent.width
        topPadding: 8
        bottomPadding: 8
        leftPadding: 0
        rightPadding: 0
        implicitHeight: contentItem.implicitHeight + topPadding + bottomPadding
        text: disclosure.title

        Accessible.role: Accessible.Button
        Accessible.name: disclosure.title
        Accessible.description: disclosure.expanded ? "Expanded" : "Collapsed"

        background: Item {}

        contentItem: Row {
            spacing: 10

            Item {
                width: 13
                height: children[0].implicitHeight
                anchors.verticalCenter: parent.verticalCenter

                ControlSymbol {
                    anchors.centerIn: parent
                    name: disclosure.expanded ? "chevron.down" : "chevron.right"
                    size: 12
                }
            }

            ControlText {
                anchors.verticalCenter: parent.verticalCenter
                text: disclosure.title
                font.pixelSize: 13
                font.weight: Font.Medium
            }
        }

        onClicked: disclosure.expanded = !disclosure.expanded
    }

    Column {
        id: holder
        width: parent.width
        visible: disclosure.expanded
        topPadding: 14
    }
}

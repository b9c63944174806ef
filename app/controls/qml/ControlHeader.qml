import QtQuick
import QtQuick.Layouts
import Morvane.Controls

// The window's header: the logo mark, the product name over the window's role, and the version at
// the trailing edge. Accessibility reads it as one element.
RowLayout {
    id: header

    property string role

    spacing: 10
    Accessible.role: Accessible.StaticText
    Accessible.name: ControlKit.productName + ", " + role + ", " + ControlKit.productVersion

    VaneMark {
        Layout.preferredWidth: 40
        Layout.preferredHeight: 40
    }

    ColumnLayout {
        spacing: 2

        ControlText {
            text: ControlKit.productName
            font.pixelSize: 20
            font.weight: Font.DemiBold
            Accessible.ignored: true
        }

        ControlText {
            text: header.role
            font.pixelSize: 11
            font.weight: Font.Medium
            color: ControlKit.secondary
            Accessible.ignored: true
        }
    }

    Item {
        Layout.fillWidth: true
    }

    ControlText {
        text: ControlKit.productVersion
        font.family: ControlKit.fixedFont
        font.pixelSize: 11
        color: ControlKit.secondary
        Accessible.ignored: true
    }
}

pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Templates as T
import Morvane.Controls

// A bar of tabs on the glass surface. The selection belongs to the caller: the bar shows tab
// `selection` as selected and reports a click with `selected(index)`, also for the tab already
// selected. A tab without a symbol (past the end of `symbols`) shows its title alone.
ControlGlass {
    id: tabs

    property int selection: 0
    property var titles: []
    property var symbols: []
    readonly property int count: titles.length

    signal selected(int index)

    implicitHeight: (count > 0 ? bar.implicitHeight : 0) + 10
    implicitWidth: bar.implicitWidth + 10

    Row {
        id: bar
        x: 5
        y: 5
        width: tabs.width - 10
        spacing: 4

        Repeater {
            model: tabs.count

            T.Button {
                id: tab

                required property int index
                readonly property bool current: tabs.selection === tab.index
                readonly property color ink: current ? ControlKit.primary : ControlKit.secondary

                width: (bar.width - bar.spacing * (tabs.count - 1)) / tabs.count
                topPadding: 11
                bottomPadding: 11
                leftPadding: 0
                rightPadding: 0
                implicitHeight: contentItem.implicitHeight + topPadding + bottomPadding
                implicitWidth: contentItem.implicitWidth
                // Buttons take keyboard focus by default here; no focus ring is drawn.
                containmentMask: (background as ControlShape).area
                text: tabs.titles[tab.index]

                Accessible.role: Accessible.PageTab
                Accessible.name: text
                Accessible.selected: current

                background: ControlShape {
                    radius: 13
                    fillColor: tab.current ? ControlKit.fade(ControlKit.primary, 0.09) : "transparent"
                }

                contentItem: Item {
                    implicitWidth: children[0].implicitWidth
                    implicitHeight: children[0].implicitHeight

                    Row {
                        anchors.centerIn: parent
                        spacing: 7

                        ControlSymbol {
                            anchors.verticalCenter: parent.verticalCenter
                            name: tab.index < tabs.symbols.length ? tabs.symbols[tab.index] : ""
                            size: 14
                            color: tab.ink
                        }

                        ControlText {
                            anchors.verticalCenter: parent.verticalCenter
                            text: tab.text
                            font.pixelSize: 12
                            font.weight: Font.DemiBold
                            color: tab.ink
                        }
                    }
                }

                onClicked: tabs.selected(tab.index)
            }
        }
    }
}

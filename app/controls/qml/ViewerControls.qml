import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic as Basic
import Morvane.Controls

// The controls and help window's content over the Viewer model: the header, the two tabs and the
// selected page in a scroll view. The pages change the model only through showDisplay(), refresh()
// and keepAwake. The page, each page's scroll position, the sections' open state and the support
// report last as long as this item, which the window keeps for the whole run. A page shown for the
// first time starts at its top.
Item {
    id: root

    // The Viewer model (a viewer::model::ViewerModel). Untyped so a stand-in with the same
    // properties and operations can take its place in the tests.
    required property var model
    property int page: 0
    // The support report (a SupportDiagnosticsObject, or a stand-in), which the owner makes with
    // this item and keeps as long as it lives, so the last report stays available while the window
    // is hidden and shown again.
    property var support: null

    // The page the scroll view shows (any page but 0 is help), and where each page was scrolled to
    // when it was last left.
    readonly property int shownPage: page === 0 ? 0 : 1
    property var scrollPositions: [0, 0]
    property int leftPage: 0

    onShownPageChanged: {
        scrollPositions[leftPage] = scroll.contentY;
        leftPage = shownPage;
        const pageHeight = (shownPage === 0 ? display.height : help.height) + 8;
        scroll.contentY = Math.max(0, Math.min(scrollPositions[shownPage], pageHeight - scroll.height));
    }
    Component.onCompleted: leftPage = shownPage

    // Starts a support report with the Viewer's details as they are now.
    function createSupportReport() {
        if (support)
            support.create("Viewer", model.supportDetails);
    }

    implicitWidth: 560
    implicitHeight: 700

    ControlBackground {
        anchors.fill: parent
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 28
        anchors.rightMargin: 28
        anchors.topMargin: 24
        anchors.bottomMargin: 18
        spacing: 20

        ControlHeader {
            Layout.fillWidth: true
            role: "ON YOUR IMAC"
        }

        ControlTabs {
            objectName: "tabs"
            Layout.fillWidth: true
            selection: root.page
            titles: ["Display", "Help"]
            symbols: ["display", "questionmark.circle"]
            onSelected: index => root.page = index
        }

        Flickable {
            id: scroll
            objectName: "scroll"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            contentWidth: width
            contentHeight: pages.implicitHeight + 8
            boundsBehavior: Flickable.StopAtBounds

            Basic.ScrollBar.vertical: Basic.ScrollBar {
                id: scrollBar
                policy: Basic.ScrollBar.AlwaysOn
            }

            Item {
                id: pages
                x: 2
                width: scroll.width - 4 - scrollBar.width
                implicitHeight: root.page === 0 ? display.height : help.height

                ViewerDisplayPage {
                    id: display
                    objectName: "displayPage"
                    width: parent.width
                    visible: root.page === 0
                    model: root.model
                }

                ViewerHelpPage {
                    id: help
                    objectName: "helpPage"
                    width: parent.width
                    visible: root.page !== 0
                    model: root.model
                    support: root.support
                    onSupportReportRequested: root.createSupportReport()
                }
            }
        }
    }
}

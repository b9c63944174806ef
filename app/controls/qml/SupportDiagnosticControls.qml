import QtQuick
import Morvane.Controls

// The support report's block: make a local report, then review, save or copy it. Everything it
// shows comes from `model`; it keeps no state of its own. Pressing the create button emits
// create(), and the owner starts the report with its own role and details.
Column {
    id: block

    // The report: a SupportDiagnosticsObject, or a stand-in with its properties in the tests.
    property var model: null
    signal create

    readonly property bool busy: model ? model.busy : false
    readonly property string message: model ? model.message : ""
    readonly property string reportText: model ? model.reportText : ""

    spacing: 12

    ControlText {
        objectName: "supportReportTitle"
        text: "Support report"
        font.pixelSize: 13
        font.weight: Font.DemiBold
    }

    ControlFootnote {
        text: "Creates a file you can send to support. Nothing is uploaded."
    }

    ControlActionStyle {
        objectName: "createReport"
        text: block.busy ? "Collecting…" : "Create diagnostic report"
        enabled: !block.busy
        onClicked: block.create()
    }

    ControlFootnote {
        objectName: "reportMessage"
        visible: block.message !== ""
        text: block.message
    }

    Row {
        objectName: "reportActions"
        visible: block.reportText !== ""
        spacing: 8

        ControlActionStyle {
            objectName: "reviewReport"
            anchors.verticalCenter: parent.verticalCenter
            text: "Review report"
            enabled: !block.busy
            onClicked: block.model.review()
        }

        ControlActionStyle {
            objectName: "saveReportCopy"
            anchors.verticalCenter: parent.verticalCenter
            text: "Save a copy…"
            enabled: !block.busy
            onClicked: block.model.saveCopy()
        }

        ControlActionStyle {
            objectName: "copyReport"
            anchors.verticalCenter: parent.verticalCenter
            text: "Copy"
            enabled: !block.busy
            onClicked: block.model.copy()
        }
    }
}

import QtQuick
import Morvane.Controls

// The display page: what the Viewer is doing now, the way back to the picture and keep-awake.
Column {
    id: page

    // The Viewer model, as ViewerControls holds it.
    required property var model
    readonly property var hero: ControlKit.hero(model.hasPicture, model.gpuFailed, model.gpuReady, model.connecting)

    spacing: 18

    Column {
        objectName: "hero"
        width: parent.width
        bottomPadding: 5
        spacing: 13

        DisplayIllustration {
            objectName: "illustration"
            width: parent.width
            connected: page.model.hasPicture
        }

        ControlStatus {
            objectName: "pill"
            anchors.horizontalCenter: parent.horizontalCenter
            title: page.hero.pill
            symbol: page.hero.symbol
            active: page.model.hasPicture
        }

        ControlText {
            objectName: "headline"
            width: parent.width
            text: page.hero.headline
            font.pixelSize: 27
            font.weight: Font.DemiBold
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }

        ControlText {
            objectName: "explanation"
            width: parent.width
            text: page.hero.explanation
            font.pixelSize: 14
            color: ControlKit.secondary
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }

        ControlPrimaryAction {
            objectName: "showDisplay"
            anchors.horizontalCenter: parent.horizontalCenter
            title: "Show display"
            symbol: "arrow.up.left.and.arrow.down.right"
            onClicked: page.model.showDisplay()
        }
    }

    ControlCard {
        objectName: "keepAwakeCard"

        ControlLabel {
            text: "Just like a monitor"
            symbol: "moon"
        }

        ControlSwitch {
            objectName: "keepAwake"
            text: "Keep iMac awake"
            // Follows the model; a toggle asks the model, and the switch shows what it then holds.
            checked: page.model.keepAwake
            onToggled: {
                page.model.keepAwake = checked;
                checked = Qt.binding(() => page.model.keepAwake);
            }
        }

        ControlFootnote {
            objectName: "keepAwakeFootnote"
            text: ControlKit.keepAwakeFootnote(page.model.keepAwake)
        }

        ControlFootnote {
            text: "These controls keep the screen on. Choose Show display to return to monitor mode."
        }
    }

    ControlFootnote {
        objectName: "status"
        text: page.model.status
    }
}

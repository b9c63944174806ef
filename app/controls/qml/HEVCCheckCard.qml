import QtQuick
import Morvane.Controls

// The HEVC decode test in a card: a collapsed section with what the test does, its progress or
// report, and the buttons to run it and copy the result.
ControlCard {
    id: card

    // Made with the card and kept as long as it lives.
    property HEVCCheckModel check: HEVCCheckModel {}

    ControlDisclosure {
        objectName: "hevcCheck"
        title: "Video decoder test (HEVC)"

        Column {
            width: parent.width
            topPadding: 12
            spacing: 12

            ControlFootnote {
                text: "Checks whether this iMac can decode HEVC video at 5K in hardware. Takes up to a few minutes on older iMacs. Run it while not streaming."
            }

            ControlText {
                objectName: "hevcResult"
                width: parent.width
                visible: card.check.result !== ""
                text: card.check.result
                font.family: ControlKit.fixedFont
                font.pixelSize: 11
                wrapMode: Text.Wrap
            }

            Row {
                spacing: 8

                ControlActionStyle {
                    objectName: "runTest"
                    text: card.check.running ? "Testing…" : "Run test"
                    enabled: !card.check.running
                    onClicked: card.check.run()
                }

                ControlActionStyle {
                    objectName: "copyResult"
                    text: "Copy result"
                    enabled: !card.check.running && card.check.result !== ""
                    onClicked: ControlKit.copyText(card.check.result)
                }
            }
        }
    }
}

import QtQuick
import Morvane.Controls

// The help page: everyday use, restarts, privacy, the advanced diagnostics and the display check.
Column {
    id: page

    // The Viewer model and the support report, as ViewerControls holds them.
    required property var model
    required property var support
    // The support block asks for a report; ViewerControls starts it with the Viewer's details.
    signal supportReportRequested

    spacing: 18

    ControlText {
        width: parent.width
        topPadding: 5
        text: "Keep it simple."
        font.pixelSize: 25
        font.weight: Font.DemiBold
        wrapMode: Text.Wrap
    }

    ControlCard {
        ControlLabel {
            text: "Everyday use"
            symbol: "keyboard"
        }
        ControlFootnote {
            text: "Use the keyboard and mouse connected to your other Mac. Brightness is set from Morvane Host on that Mac."
        }
        ControlFootnote {
            text: "To use this iMac on its own, connect a keyboard and press Esc to open these controls. Press Ctrl+Q to quit Viewer and restore normal sleep."
        }
    }

    ControlCard {
        ControlLabel {
            text: "After a restart or power cut"
            symbol: "power"
        }
        ControlFootnote {
            text: "Viewer can only start once someone is logged in. To make the iMac come back as a monitor by itself, turn on automatic login in your desktop’s user settings, and keep Launch at Login on in Viewer’s tray menu. Automatic login isn’t available while your home folder is encrypted."
        }
    }

    ControlCard {
        ControlLabel {
            text: "Private by design"
            symbol: "lock.shield"
        }
        ControlFootnote {
            text: "The picture comes straight from your Mac over the cable, encrypted with fresh keys every time you connect. It never goes to the internet, and Viewer never records or saves it."
        }
        ControlFootnote {
            text: "No account, no analytics, no tracking. Diagnostic reports are made only when you ask and stay on this iMac unless you send them."
        }
    }

    ControlCard {
        ControlDisclosure {
            id: advanced
            objectName: "advancedDiagnostics"
            title: "Advanced diagnostics"

            Column {
                width: parent.width
                topPadding: 12
                spacing: 12

                Item {
                    objectName: "supportReportPlace"
                    width: parent.width
                    height: children[0].height

                    SupportDiagnosticControls {
                        objectName: "supportReport"
                        width: parent.width
                        model: page.support
                        onCreate: page.supportReportRequested()
                    }
                }

                Rectangle {
                    width: parent.width
                    height: 1
                    color: ControlKit.fade(ControlKit.primary, 0.1)
                }

                ControlText {
                    objectName: "discoveryDiagnostic"
                    width: parent.width
                    text: page.model.discoveryDiagnostic
                    font.family: ControlKit.fixedFont
                    font.pixelSize: 11
                    wrapMode: Text.Wrap
                }

                ControlFootnote {
                    text: page.model.powerDiagnostic
                }

                ControlFootnote {
                    text: page.model.focusDiagnostic
                }

                Row {
                    spacing: 8

                    ControlActionStyle {
                        objectName: "refreshConnection"
                        text: "Refresh connection"
                        onClicked: page.model.refresh()
                    }

                    ControlActionStyle {
                        objectName: "copyDiagnostics"
                        text: "Copy diagnostics"
                        onClicked: ControlKit.copyDiagnostics(page.model.discoveryDiagnostic, page.model.status,
                                                              page.model.listening, page.model.powerDiagnostic,
                                                              page.model.focusDiagnostic)
                    }
                }
            }
        }
    }

    ControlCard {
        ControlDisclosure {
            objectName: "displayCheck"
            title: ControlKit.displayCheckTitle(page.model.gpuReady, page.model.gpuFailed)

            Column {
                width: parent.width
                topPadding: 12
                spacing: 12

                ControlText {
                    objectName: "gpuCheck"
                    width: parent.width
                    text: page.model.gpuCheck
                    font.family: ControlKit.fixedFont
                    font.pixelSize: 11
                    wrapMode: Text.Wrap
                }

                ControlActionStyle {
                    objectName: "copyDisplayCheck"
                    text: "Copy display check"
                    onClicked: ControlKit.copyText(page.model.gpuCheck)
                }
            }
        }
    }

    HEVCCheckCard {
        objectName: "hevcCard"
    }

    ControlFootnote {
        text: "The picture travels over your wired connection. This Viewer does not need an internet connection or an account."
    }
}

import QtQuick
import Morvane.Controls

// Every text of the kit: shown literally, never as markup, in the desktop's UI font.
Text {
    textFormat: Text.PlainText
    font.family: ControlKit.uiFont
    font.pixelSize: 13
    color: ControlKit.primary
}

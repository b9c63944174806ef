import QtQuick
import Morvane.Controls

// The window's main button: its title with a symbol before it, in the prominent purple form.
ControlActionStyle {
    property string title

    prominent: true
    text: title
}

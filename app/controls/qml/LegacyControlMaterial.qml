import QtQuick
import Morvane.Controls

// The material behind the glass surface: the window colour, slightly translucent, so the
// background's halos show through a little.
ControlShape {
    fillColor: ControlKit.fade(ControlKit.window, 0.75)
}

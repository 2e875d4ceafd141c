import QtQuick
import QtQuick.Controls
import Vesk

// A modal sheet centred on the window. Escape closes it; the owner clears what it shows in
// onClosed. A screen reader announces it as a dialog by its title.
Popup {
    property string title

    Accessible.role: Accessible.Dialog
    Accessible.name: title
    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    closePolicy: Popup.CloseOnEscape
    padding: 0
}

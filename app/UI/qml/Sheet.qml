import QtQuick
import QtQuick.Controls
import Vesk

// A modal sheet centred on the window. Escape closes it; the owner clears what it shows in
// onClosed.
Popup {
    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    closePolicy: Popup.CloseOnEscape
    padding: 0
}

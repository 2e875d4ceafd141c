import QtQuick
import QtQuick.Controls
import Vesk

// A modal sheet centred on the window. Escape closes it; the owner clears what it shows in
// onClosed. A dialog without header or buttons, so that a screen reader announces it by its
// title.
PlainDialog {
    header: null
    footer: null
    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    closePolicy: Popup.CloseOnEscape
    padding: 0
}

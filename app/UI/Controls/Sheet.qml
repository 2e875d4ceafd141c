import QtQuick
import QtQuick.Controls
import Vesk

// A modal sheet centred on the window. Escape closes it; the owner clears what it shows in
// onClosed. A dialog without header or buttons, so that a screen reader announces it by its
// title. The sheet takes the size it asks for (its content's, or preferredWidth and
// preferredHeight) but never more than the window less a margin, so that its close button
// stays inside the window at its smallest.
PlainDialog {
    id: sheet
    property real preferredWidth: implicitWidth
    property real preferredHeight: implicitHeight
    readonly property int edge: 8

    header: null
    footer: null
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: parent ? Math.min(preferredWidth, parent.width - 2 * edge) : preferredWidth
    height: parent ? Math.min(preferredHeight, parent.height - 2 * edge) : preferredHeight
    modal: true
    closePolicy: Popup.CloseOnEscape
    padding: 0
}

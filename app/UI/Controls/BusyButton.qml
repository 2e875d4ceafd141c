import QtQuick
import QtQuick.Controls
import Vesk

// A button whose request is running: its title turns transparent (the button keeps its size)
// under a spinning indicator. `indicatorSize` 16 is the small indicator, 12 the mini one.
Button {
    id: button
    property bool busy: false
    property int indicatorSize: 16

    Accessible.name: Mnemonic.shown(text)
    // Qt 6.4 lists the press action of controls but does not act on it.
    Accessible.onPressAction: if (enabled) clicked()

    contentItem: Item {
        implicitWidth: title.implicitWidth
        implicitHeight: Math.max(title.implicitHeight, button.indicatorSize)
        PlainLabel {
            id: title
            anchors.centerIn: parent
            width: Math.min(implicitWidth, parent.width)
            text: Mnemonic.shown(button.text)
            font: button.font
            color: button.palette.buttonText
            opacity: button.busy ? 0 : (button.enabled ? 1 : 0.5)
            elide: Text.ElideRight
            horizontalAlignment: Text.AlignHCenter
            // The button says its title itself.
            Accessible.ignored: true
        }
        BusyIndicator {
            anchors.centerIn: parent
            visible: button.busy
            running: button.busy
            width: button.indicatorSize
            height: button.indicatorSize
            padding: 0
            Accessible.ignored: true
        }
    }
}

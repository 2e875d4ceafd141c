import QtQuick
import QtQuick.Controls
import Vesk

// A button whose title gives way to a spinner while its request runs; it keeps its size.
Button {
    id: button
    property bool busy: false
    property int spinnerSize: 18

    Accessible.name: text
    Accessible.onPressAction: if (enabled) clicked()

    contentItem: Item {
        implicitWidth: title.implicitWidth
        implicitHeight: Math.max(title.implicitHeight, button.spinnerSize)
        Label {
            id: title
            anchors.centerIn: parent
            text: button.text
            font: button.font
            color: button.palette.buttonText
            Accessible.ignored: true
            opacity: button.busy ? 0 : (button.enabled ? 1 : 0.5)
        }
        BusyIndicator {
            anchors.centerIn: parent
            width: button.spinnerSize
            height: button.spinnerSize
            padding: 0
            running: button.busy
            visible: button.busy
            Accessible.ignored: true
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vesk

// A confirmation before something that cannot be undone: the title always shown, a message,
// "Cancel" (also Escape) and the destructive action in red.
PlainDialog {
    id: dialog
    property string message
    property string confirmText
    property string cancelText: "Cancel"
    signal confirmed()

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    closePolicy: Popup.CloseOnEscape
    padding: 16
    width: Math.min(parent ? parent.width - 48 : 360, 360)

    PlainLabel {
        width: dialog.availableWidth
        text: dialog.message
        wrapMode: Text.Wrap
        visible: text !== ""
    }

    footer: DialogButtonBox {
        Button {
            text: Mnemonic.literal(dialog.cancelText)
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            Accessible.onPressAction: dialog.reject()
        }
        Button {
            id: confirmButton
            text: Mnemonic.literal(dialog.confirmText)
            DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole
            contentItem: PlainLabel {
                text: Mnemonic.shown(confirmButton.text)
                color: "white"
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            background: Rectangle {
                implicitWidth: 80
                implicitHeight: 28
                radius: 4
                color: confirmButton.down ? Qt.darker(Theme.red, 1.2) : Theme.red
            }
            Accessible.onPressAction: clicked()
            // The owner acts before the dialog reports itself closed.
            onClicked: {
                dialog.confirmed()
                dialog.close()
            }
        }
    }
}

import QtQuick
import QtQuick.Controls
import Vesk

// A dialog whose title may quote data (a recording's name): the style's header guesses its
// format like a Label does; this one is plain text. The title is the dialog's name for a
// screen reader.
Dialog {
    id: dialog

    header: PlainLabel {
        text: dialog.title
        visible: dialog.title !== ""
        elide: Text.ElideRight
        font.bold: true
        padding: 6
        background: Rectangle {
            x: 1
            y: 1
            width: parent.width - 2
            height: parent.height - 1
            color: dialog.palette.window
            radius: 2
        }
    }
}

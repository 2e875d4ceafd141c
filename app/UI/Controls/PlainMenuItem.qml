import QtQuick
import QtQuick.Controls
import Vesk

// A menu entry whose title may be data: plain text instead of the style's guessing label.
MenuItem {
    id: entry

    Accessible.name: Mnemonic.shown(text)
    contentItem: PlainLabel {
        text: Mnemonic.shown(entry.text)
        font: entry.font
        color: !entry.enabled ? entry.palette.placeholderText
             : entry.highlighted ? entry.palette.highlightedText : entry.palette.text
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
    }
}

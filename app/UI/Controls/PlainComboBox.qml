import QtQuick
import QtQuick.Controls
import Vesk

// A menu of entries that may be data (devices, applications, languages): the style's entries
// would guess their format like a Label does; these are plain text, as the closed box is.
ComboBox {
    id: box

    // The style's own delegate with a plain label: it reads its entry as the style does.
    delegate: MenuItem {
        id: entry
        width: ListView.view.width
        text: Mnemonic.literal(box.textRole ? (Array.isArray(box.model) ? modelData[box.textRole] : model[box.textRole]) : modelData)
        font.weight: box.currentIndex === index ? Font.DemiBold : Font.Normal
        highlighted: box.highlightedIndex === index
        hoverEnabled: box.hoverEnabled
        Accessible.name: Mnemonic.shown(text)
        contentItem: PlainLabel {
            text: Mnemonic.shown(entry.text)
            font: entry.font
            color: entry.highlighted ? entry.palette.highlightedText : entry.palette.text
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
        }
    }
}

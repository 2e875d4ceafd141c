import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vesk

// One row: "Language" and the menu of the language dictation uses, the menu as wide as the
// page's control column.
RowLayout {
    id: row
    required property LanguagePickerViewModel model
    property real controlColumnWidth: 200

    spacing: 12

    PlainLabel {
        text: row.model.title
        font.pointSize: Theme.callout
    }
    Item {
        Layout.fillWidth: true
        Layout.minimumWidth: 12
    }
    LanguageMenu {
        Layout.preferredWidth: row.controlColumnWidth
        Layout.maximumWidth: row.controlColumnWidth
        entries: row.model.entries
        currentIndex: row.model.currentIndex
        Accessible.name: row.model.title
        onPicked: index => row.model.select(index)
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vesk

// The dictation history: "History" and the count, the search field, and one row per listed
// dictation, newest first. It has no scroll view of its own: the page scrolls.
ColumnLayout {
    id: list
    required property DictationHistoryViewModel model

    spacing: 8

    RowLayout {
        Layout.fillWidth: true
        PlainLabel {
            text: list.model.title
            font.pointSize: Theme.caption
            color: Theme.secondary
        }
        Item { Layout.fillWidth: true }
        PlainLabel {
            text: list.model.countText
            font.pointSize: Theme.caption
            font.family: Theme.digitsFamily
            color: Theme.secondary
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    PlainTextField {
        Layout.fillWidth: true
        placeholder: list.model.searchPlaceholder
        text: list.model.query
        Accessible.name: list.model.searchPlaceholder
        onTextEdited: list.model.query = text
    }

    PlainLabel {
        Layout.fillWidth: true
        Layout.topMargin: 12
        Layout.bottomMargin: 12
        visible: list.model.showsEmptyHistory || list.model.showsNoMatches
        text: list.model.showsEmptyHistory ? list.model.emptyHistoryText : list.model.noMatchesText
        font.pointSize: Theme.caption
        color: Theme.secondary
        wrapMode: Text.Wrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    ColumnLayout {
        Layout.fillWidth: true
        visible: !list.model.showsEmptyHistory && !list.model.showsNoMatches
        spacing: 4
        Repeater {
            model: list.model.rows
            delegate: DictationRow {
                Layout.fillWidth: true
                history: list.model
            }
        }
    }

    ConfirmDialog {
        title: list.model.deleteTitle
        confirmText: list.model.deleteConfirm
        cancelText: list.model.cancelTitle
        visible: list.model.confirmingDelete
        onConfirmed: list.model.confirmDelete()
        onClosed: list.model.dismissConfirmation()
    }
}

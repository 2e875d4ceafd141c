import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vesk

// The player of one recording: its date, length and size, "Done", and the player controls.
ColumnLayout {
    id: sheet
    required property PlayerViewModel model

    width: 460
    spacing: 0

    RowLayout {
        Layout.fillWidth: true
        Layout.margins: 16
        spacing: 8
        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            spacing: 2
            PlainLabel {
                Layout.fillWidth: true
                text: sheet.model.dateText
                font.pointSize: Theme.headline
                font.bold: true
                elide: Text.ElideRight
            }
            PlainLabel {
                text: sheet.model.detailText
                font.pointSize: Theme.caption
                color: Theme.secondary
            }
        }
        Button {
            Layout.alignment: Qt.AlignTop
            text: Mnemonic.literal(sheet.model.doneTitle)
            highlighted: true
            onClicked: sheet.model.done()
            Accessible.onPressAction: sheet.model.done()
        }
    }
    AudioPlayerControls {
        Layout.fillWidth: true
        Layout.preferredHeight: 90
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        Layout.bottomMargin: 16
        player: sheet.model.player
    }

    Shortcut {
        sequences: ["Return", "Enter", "Escape"]
        onActivated: sheet.model.done()
    }
}

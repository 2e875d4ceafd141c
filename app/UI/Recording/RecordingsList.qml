import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vesk

// The finished recordings, newest first: name, length and size, and play, reveal and delete
// buttons; a click marks a row. Rows are made as they scroll into view.
Item {
    id: list
    required property RecordingViewModel model

    PlainLabel {
        visible: !list.model.hasRecordings
        anchors.left: parent.left
        anchors.top: parent.top
        text: list.model.emptyText
        font.pointSize: Theme.callout
        color: Theme.secondary
    }

    ListView {
        id: rows
        objectName: "recordings"
        anchors.fill: parent
        visible: list.model.hasRecordings
        clip: true
        spacing: 4
        model: list.model.recordings
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {
            policy: rows.contentHeight > rows.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
        }
        Accessible.role: Accessible.List
        Accessible.name: list.model.recordingsTitle

        delegate: ItemDelegate {
            id: row
            required property string recordingId
            required property string name
            required property string detail
            required property bool selected
            width: rows.width - (rows.ScrollBar.vertical.visible ? rows.ScrollBar.vertical.width : 0)
            leftPadding: 10
            rightPadding: 10
            topPadding: 8
            bottomPadding: 8
            text: Mnemonic.literal(name)
            Accessible.name: name
            hoverEnabled: false
            onClicked: list.model.select(recordingId)
            Accessible.onPressAction: list.model.select(recordingId)

            background: Rectangle {
                radius: 6
                color: row.selected ? Theme.tint(Theme.accent, 0.15) : Theme.tint(Theme.primary, 0.06)
            }
            contentItem: RowLayout {
                spacing: 8
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    PlainLabel {
                        Layout.fillWidth: true
                        text: row.name
                        font.pointSize: Theme.callout
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                    PlainLabel {
                        Layout.fillWidth: true
                        text: row.detail
                        font.pointSize: Theme.caption
                        color: Theme.secondary
                        elide: Text.ElideRight
                    }
                }
                RowIconButton {
                    symbol: "play.circle"
                    help: list.model.playHelp
                    name: list.model.playName(row.name)
                    onClicked: list.model.play(row.recordingId)
                }
                RowIconButton {
                    symbol: "folder"
                    help: list.model.revealHelp
                    name: list.model.revealName(row.name)
                    onClicked: list.model.reveal(row.recordingId)
                }
                RowIconButton {
                    symbol: "trash"
                    help: list.model.deleteHelp
                    name: list.model.deleteName(row.name)
                    onClicked: list.model.requestDelete(row.recordingId)
                }
            }
        }
    }

    ConfirmDialog {
        title: list.model.deleteOneTitle
        message: list.model.deleteOneMessage
        confirmText: list.model.deleteOneConfirm
        cancelText: list.model.cancelTitle
        visible: list.model.confirmingDelete
        onConfirmed: list.model.confirmDelete()
        onClosed: list.model.dismissConfirmation()
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vesk

// One segment of a transcript: its start time (click to copy), its speaker and sentiment when
// it has a speaker, and its selectable text; a divider below.
Item {
    id: row
    required property TranscriptViewModel transcript
    required property int index
    required property string time
    required property string speaker
    required property string sentiment
    required property int tone
    required property string text

    implicitHeight: content.implicitHeight + 5

    RowLayout {
        id: content
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.topMargin: 2
        spacing: 12

        ToolButton {
            Layout.alignment: Qt.AlignTop
            Layout.preferredWidth: 56
            flat: true
            padding: 0
            topPadding: 2
            contentItem: PlainLabel {
                text: row.time
                font.pointSize: Theme.caption
                font.family: Theme.digitsFamily
                color: Theme.secondary
            }
            background: null
            text: Mnemonic.literal(row.time)
            Accessible.name: row.time
            Accessible.description: row.transcript.copyTimestampHelp
            ToolTip.visible: hovered
            ToolTip.delay: Qt.styleHints.mousePressAndHoldInterval
            ToolTip.text: row.transcript.copyTimestampHelp
            onClicked: row.transcript.copyTimestamp(row.index)
            Accessible.onPressAction: row.transcript.copyTimestamp(row.index)
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            RowLayout {
                visible: row.speaker !== ""
                spacing: 6
                PlainLabel {
                    text: row.speaker
                    font.pointSize: Theme.caption
                    font.weight: Font.DemiBold
                    color: Theme.secondary
                }
                PlainLabel {
                    visible: row.sentiment !== ""
                    text: row.sentiment
                    textFormat: Text.PlainText
                    font.pointSize: Theme.caption
                    color: row.tone === TranscriptViewModel.Positive ? Theme.green
                         : row.tone === TranscriptViewModel.Negative ? Theme.red
                         : Theme.secondary
                }
            }
            TextEdit {
                Layout.fillWidth: true
                text: row.text
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                font.pointSize: Theme.body
                color: Theme.primary
                selectionColor: Theme.accent
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        height: 1
        color: Theme.tint(Theme.primary, 0.08)
    }
}

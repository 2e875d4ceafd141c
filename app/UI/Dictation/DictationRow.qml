import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vesk

// One dictation of the history: the chevron, the summary line with copy and delete, and the
// text; expanded, also the player, the details and re-transcribe and reveal.
Rectangle {
    id: row
    required property DictationHistoryViewModel history
    required property string dictationId
    required property string dateText
    required property string durationText
    required property string transcriptionTimeText
    required property string text
    required property bool isEmptyText
    required property string languageText
    required property bool expanded
    required property string toggleSymbol
    required property string toggleHelp
    required property bool retranscribing

    implicitHeight: content.implicitHeight + 24
    radius: 6
    color: Theme.tint(Theme.primary, 0.06)

    ColumnLayout {
        id: content
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        anchors.topMargin: 12
        anchors.bottomMargin: 12
        spacing: 12

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            RowIconButton {
                Layout.alignment: Qt.AlignTop
                implicitWidth: 22
                implicitHeight: 22
                padding: 0
                symbol: row.toggleSymbol
                symbolSize: 12
                tint: Theme.secondary
                help: row.toggleHelp
                name: row.history.toggleName(row.expanded, row.dateText)
                onClicked: row.history.toggle(row.dictationId)
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 6

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 6
                    PlainLabel {
                        text: row.dateText
                        font.pointSize: Theme.footnote
                        font.family: Theme.digitsFamily
                        color: Theme.secondary
                    }
                    PlainLabel { text: "\u00B7"; font.pointSize: Theme.footnote; color: Theme.secondary }
                    PlainLabel {
                        text: row.durationText
                        font.pointSize: Theme.footnote
                        font.family: Theme.digitsFamily
                        color: Theme.secondary
                    }
                    PlainLabel { text: "\u00B7"; font.pointSize: Theme.footnote; color: Theme.secondary }
                    RowLayout {
                        spacing: 3
                        Icon { symbol: "stopwatch"; size: 12; color: Theme.secondary }
                        PlainLabel {
                            id: timeLabel
                            text: row.transcriptionTimeText
                            font.pointSize: Theme.footnote
                            font.family: Theme.digitsFamily
                            color: Theme.secondary
                            Accessible.role: Accessible.StaticText
                            Accessible.name: row.history.transcriptionTimeHelp + " " + text
                            HoverHandler { id: timeHover }
                            ToolTip.visible: timeHover.hovered
                            ToolTip.delay: Qt.styleHints.mousePressAndHoldInterval
                            ToolTip.text: row.history.transcriptionTimeHelp
                        }
                    }
                    Item { Layout.fillWidth: true }
                    RowIconButton {
                        implicitWidth: 22
                        implicitHeight: 22
                        padding: 0
                        symbol: "doc.on.doc"
                        symbolSize: 15
                        help: row.history.copyHelp
                        name: row.history.copyName(row.dateText)
                        onClicked: row.history.copy(row.dictationId)
                    }
                    RowIconButton {
                        implicitWidth: 22
                        implicitHeight: 22
                        padding: 0
                        symbol: "trash"
                        symbolSize: 15
                        tint: Theme.red
                        help: row.history.deleteHelp
                        name: row.history.deleteName(row.dateText)
                        onClicked: row.history.requestDelete(row.dictationId)
                    }
                }

                PlainLabel {
                    Layout.fillWidth: true
                    text: row.text
                    textFormat: Text.PlainText
                    font.pointSize: Theme.body
                    color: row.isEmptyText ? Theme.secondary : Theme.primary
                    wrapMode: Text.Wrap
                    maximumLineCount: row.expanded ? 100000 : 2
                    elide: Text.ElideRight
                }
            }
        }

        Loader {
            Layout.fillWidth: true
            Layout.preferredHeight: 50
            active: row.expanded && row.history.player !== null
            visible: active
            sourceComponent: AudioPlayerControls { player: row.history.player }
        }

        // The details.
        Rectangle {
            Layout.fillWidth: true
            visible: row.expanded
            implicitHeight: details.implicitHeight
            radius: 6
            color: Theme.tint(Theme.primary, 0.05)

            ColumnLayout {
                id: details
                width: parent.width
                spacing: 0
                Repeater {
                    model: [
                        [row.history.dateLabel, row.dateText],
                        [row.history.durationLabel, row.durationText],
                        [row.history.transcriptionTimeLabel, row.transcriptionTimeText],
                        [row.history.languageLabel, row.languageText],
                    ]
                    delegate: ColumnLayout {
                        required property var modelData
                        required property int index
                        Layout.fillWidth: true
                        spacing: 0
                        Rectangle {
                            Layout.fillWidth: true
                            Layout.leftMargin: 12
                            visible: index > 0
                            implicitHeight: 1
                            color: Theme.tint(Theme.primary, 0.1)
                        }
                        RowLayout {
                            Layout.fillWidth: true
                            Layout.leftMargin: 12
                            Layout.rightMargin: 12
                            Layout.topMargin: 8
                            Layout.bottomMargin: 8
                            PlainLabel {
                                text: modelData[0]
                                font.pointSize: Theme.footnote
                                color: Theme.secondary
                            }
                            Item { Layout.fillWidth: true }
                            PlainLabel {
                                text: modelData[1]
                                font.pointSize: Theme.footnote
                                font.family: Theme.digitsFamily
                                Accessible.role: Accessible.StaticText
                                Accessible.name: modelData[0] + " " + text
                            }
                        }
                    }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            visible: row.expanded
            spacing: 6
            RowIconButton {
                implicitWidth: 22
                implicitHeight: 22
                padding: 0
                // While the run goes on, the same place stops it.
                symbol: row.retranscribing ? "xmark.circle.fill" : "arrow.clockwise"
                symbolSize: 15
                help: row.retranscribing ? row.history.cancelRetranscribeHelp : row.history.retranscribeHelp
                name: row.history.retranscribeName(row.retranscribing, row.dateText)
                onClicked: row.retranscribing ? row.history.cancelRetranscription(row.dictationId)
                                              : row.history.retranscribe(row.dictationId)
            }
            BusyIndicator {
                visible: row.retranscribing
                running: visible
                implicitWidth: 16
                implicitHeight: 16
                padding: 0
            }
            RowIconButton {
                implicitWidth: 22
                implicitHeight: 22
                padding: 0
                symbol: "folder"
                symbolSize: 15
                help: row.history.revealHelp
                name: row.history.revealName(row.dateText)
                onClicked: row.history.reveal(row.dictationId)
            }
            Item { Layout.fillWidth: true }
        }
    }
}

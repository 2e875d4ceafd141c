import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vesk

// The Dictation page: the hotkey, the test zone that follows dictation while the hotkey is
// held, and the history, in one column of at most 520 points that scrolls as a whole.
Page {
    id: page
    required property DictationViewModel model

    readonly property int controlColumnWidth: 200
    readonly property int maxWidth: 520

    ScrollView {
        id: scroll
        anchors.fill: parent
        contentWidth: availableWidth
        ScrollBar.vertical.policy: ScrollBar.AlwaysOn

        Item {
            width: scroll.availableWidth
            implicitHeight: column.implicitHeight + 48

            ColumnLayout {
                id: column
                x: Math.max(24, (parent.width - width) / 2)
                y: 24
                width: Math.min(page.maxWidth, parent.width - 48)
                spacing: 16

                PlainLabel {
                    text: page.model.title
                    font.pointSize: Theme.largeTitle
                    font.bold: true
                }

                // The settings: the hotkey with its hint, and the language.
                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: settingsColumn.implicitHeight
                    radius: 10
                    color: Theme.tint(Theme.primary, 0.05)

                    ColumnLayout {
                        id: settingsColumn
                        width: parent.width
                        spacing: 0

                        ColumnLayout {
                            Layout.fillWidth: true
                            Layout.leftMargin: 12
                            Layout.rightMargin: 12
                            Layout.topMargin: 10
                            Layout.bottomMargin: 10
                            spacing: 4

                            RowLayout {
                                Layout.fillWidth: true
                                spacing: 12
                                PlainLabel {
                                    text: page.model.hotkeyLabel
                                    font.pointSize: Theme.callout
                                }
                                Item { Layout.fillWidth: true; Layout.minimumWidth: 12 }
                                PlainComboBox {
                                    Layout.preferredWidth: page.controlColumnWidth
                                    Layout.maximumWidth: page.controlColumnWidth
                                    model: page.model.hotkeyEntries
                                    currentIndex: page.model.hotkeyIndex
                                    Accessible.name: page.model.hotkeyLabel
                                    onActivated: index => page.model.selectHotkey(index)
                                }
                            }
                            PlainLabel {
                                Layout.fillWidth: true
                                text: page.model.hotkeyHint
                                font.pointSize: Theme.caption
                                color: Theme.secondary
                                wrapMode: Text.Wrap
                            }
                        }

                        Rectangle {
                            Layout.fillWidth: true
                            Layout.leftMargin: 12
                            implicitHeight: 1
                            color: Theme.tint(Theme.primary, 0.1)
                        }

                        WhisperLanguagePicker {
                            Layout.fillWidth: true
                            Layout.leftMargin: 12
                            Layout.rightMargin: 12
                            Layout.topMargin: 10
                            Layout.bottomMargin: 10
                            model: page.model.languagePicker
                            controlColumnWidth: page.controlColumnWidth
                        }
                    }
                }

                // The test zone: what dictation is doing right now, and its last text.
                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: testRow.implicitHeight + 20
                    radius: 10
                    color: Theme.tint(Theme.primary, 0.05)

                    RowLayout {
                        id: testRow
                        anchors.fill: parent
                        anchors.leftMargin: 14
                        anchors.rightMargin: 14
                        anchors.topMargin: 10
                        anchors.bottomMargin: 10
                        spacing: 12

                        Item {
                            implicitWidth: 36
                            implicitHeight: 36
                            Rectangle {
                                id: badge
                                anchors.fill: parent
                                radius: width / 2
                                color: page.model.isRecording ? Theme.tint(Theme.accent, 0.15) : "transparent"
                                // A steady pulse while listening; back to rest when it ends.
                                SequentialAnimation on scale {
                                    running: page.model.isRecording
                                    loops: Animation.Infinite
                                    NumberAnimation { from: 1.0; to: 1.15; duration: 600; easing.type: Easing.InOutQuad }
                                    NumberAnimation { from: 1.15; to: 1.0; duration: 600; easing.type: Easing.InOutQuad }
                                    onStopped: badge.scale = 1.0
                                }
                            }
                            Icon {
                                anchors.centerIn: parent
                                symbol: "mic.fill"
                                size: 18
                                color: page.model.micTint === DictationViewModel.Accent ? Theme.accent
                                     : page.model.micTint === DictationViewModel.Secondary ? Theme.secondary
                                     : Theme.tint(Theme.secondary, 0.4 * Theme.secondary.a)
                            }
                        }

                        PlainLabel {
                            Layout.fillWidth: true
                            text: page.model.statusText
                            font.pointSize: Theme.callout
                            wrapMode: Text.Wrap
                            color: page.model.statusTint === DictationViewModel.Accent ? Theme.accent
                                 : page.model.statusTint === DictationViewModel.Orange ? Theme.orange
                                 : Theme.secondary
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }

                        PlainLabel {
                            Layout.maximumWidth: testRow.width / 2
                            visible: opacity > 0
                            opacity: page.model.showsLastText ? 1 : 0
                            Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
                            text: page.model.lastText
                            textFormat: Text.PlainText
                            font.pointSize: Theme.callout
                            horizontalAlignment: Text.AlignRight
                            wrapMode: Text.Wrap
                            maximumLineCount: 2
                            elide: Text.ElideRight
                        }
                    }
                }

                Rectangle {
                    Layout.fillWidth: true
                    Layout.topMargin: 4
                    Layout.bottomMargin: 4
                    implicitHeight: 1
                    color: Theme.tint(Theme.primary, 0.12)
                }

                DictationHistory {
                    Layout.fillWidth: true
                    model: page.model.history
                }
            }
        }
    }
}

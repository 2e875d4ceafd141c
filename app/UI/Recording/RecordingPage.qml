import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vesk

// The Recording page: the recorder panel above, the recordings below.
Page {
    id: page
    required property RecordingViewModel model
    // A minimised window draws nothing: its meters stop following the levels meanwhile, so
    // that the recording costs the window's thread nothing.
    readonly property bool drawn: Window.visibility !== Window.Minimized && Window.visibility !== Window.Hidden

    // Its clock rests then too.
    Binding {
        target: page.model
        property: "shown"
        value: page.drawn
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        PlainLabel {
            Layout.leftMargin: 24
            Layout.topMargin: 24
            text: page.model.title
            font.pointSize: Theme.largeTitle
            font.bold: true
        }

        // The recorder.
        ColumnLayout {
            Layout.fillWidth: true
            // Its fixed-width children would otherwise cap its width and pull it off centre.
            Layout.maximumWidth: Number.POSITIVE_INFINITY
            Layout.bottomMargin: 8
            spacing: 12

            PlainLabel {
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 12
                text: page.model.clockText
                font.pointSize: 18
                font.weight: Font.Light
                font.family: Theme.digitsFamily
                color: page.model.isRecording ? Theme.primary : Theme.secondary
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            AbstractButton {
                id: recordButton
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: 48
                implicitHeight: 48
                enabled: page.model.recordButtonEnabled
                hoverEnabled: true
                text: Mnemonic.literal(page.model.recordButtonName)
                Accessible.role: Accessible.Button
                Accessible.name: page.model.recordButtonName
                Accessible.description: page.model.recordButtonHelp
                Accessible.onPressAction: if (enabled) page.model.toggle()
                ToolTip.visible: hovered && page.model.recordButtonHelp !== ""
                ToolTip.delay: Qt.styleHints.mousePressAndHoldInterval
                ToolTip.text: page.model.recordButtonHelp
                onClicked: page.model.toggle()

                background: Rectangle {
                    radius: width / 2
                    color: page.model.isRecording ? Theme.red : Theme.tint(Theme.primary, 0.25)
                    opacity: recordButton.down ? 0.8 : 1
                }
                contentItem: Item {
                    Icon {
                        anchors.centerIn: parent
                        size: 24
                        symbol: page.model.recordSymbol
                        color: page.model.recordSymbolTint === RecordingViewModel.White ? "white"
                             : page.model.recordSymbolTint === RecordingViewModel.Red ? Theme.red
                             : Theme.secondary
                    }
                }
            }

            ColumnLayout {
                Layout.alignment: Qt.AlignHCenter
                Layout.fillWidth: false
                Layout.preferredWidth: 220
                Layout.maximumWidth: 220
                visible: page.model.isRecording
                spacing: 4
                LabeledLevel {
                    Layout.fillWidth: true
                    title: page.model.micLevelTitle
                    level: page.drawn ? page.model.micLevel : 0
                }
                LabeledLevel {
                    Layout.fillWidth: true
                    title: page.model.systemLevelTitle
                    level: page.drawn ? page.model.systemLevel : 0
                }
            }

            PlainLabel {
                Layout.alignment: Qt.AlignHCenter
                text: page.model.statusText
                font.pointSize: Theme.callout
                color: Theme.secondary
            }

            RowLayout {
                Layout.alignment: Qt.AlignHCenter
                spacing: 8
                Icon {
                    symbol: "mic"
                    size: 14
                    color: Theme.secondary
                }
                PlainComboBox {
                    Layout.maximumWidth: 220
                    Layout.preferredWidth: 220
                    model: page.model.microphoneEntries
                    textRole: "text"
                    currentIndex: page.model.microphoneIndex
                    enabled: !page.model.isRecording
                    Accessible.name: page.model.microphoneHelp
                    ToolTip.visible: hovered
                    ToolTip.delay: Qt.styleHints.mousePressAndHoldInterval
                    ToolTip.text: page.model.microphoneHelp
                    onActivated: index => page.model.selectMicrophone(index)
                }
            }

            PlainLabel {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                visible: page.model.errorText !== ""
                text: page.model.errorText
                font.pointSize: Theme.caption
                color: Theme.red
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            implicitHeight: 1
            color: Theme.tint(Theme.primary, 0.12)
        }

        // The recordings.
        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.margins: 16
            Layout.bottomMargin: 0
            spacing: 8

            RowLayout {
                Layout.fillWidth: true
                PlainLabel {
                    text: page.model.recordingsTitle
                    font.pointSize: Theme.headline
                    font.bold: true
                }
                Item { Layout.fillWidth: true }
                RowIconButton {
                    symbol: "trash"
                    symbolSize: 16
                    help: page.model.deleteAllHelp
                    enabled: page.model.hasRecordings
                    onClicked: page.model.requestDeleteAll()
                }
                RowIconButton {
                    symbol: "folder"
                    symbolSize: 16
                    help: page.model.openFolderHelp
                    onClicked: page.model.openRecordingsFolder()
                }
            }

            RecordingsList {
                Layout.fillWidth: true
                Layout.fillHeight: true
                model: page.model
            }
        }
    }

    ConfirmDialog {
        title: page.model.deleteAllTitle
        message: page.model.deleteAllMessage
        confirmText: page.model.deleteAllConfirm
        cancelText: page.model.cancelTitle
        visible: page.model.confirmingDeleteAll
        onConfirmed: page.model.confirmDeleteAll()
        onClosed: page.model.dismissConfirmation()
    }

    Sheet {
        title: page.model.player ? page.model.player.dateText : ""
        visible: page.model.player !== null
        onClosed: page.model.closePlayer()
        contentItem: Loader {
            active: page.model.player !== null
            sourceComponent: PlayerSheet { model: page.model.player }
        }
    }

    Sheet {
        preferredWidth: Math.max(720, Math.min(parent.width - 48, 960))
        preferredHeight: Math.max(560, Math.min(parent.height - 48, 800))
        title: page.model.detail ? page.model.detail.titleText : ""
        visible: page.model.detail !== null
        onClosed: page.model.closeDetail()
        contentItem: Loader {
            active: page.model.detail !== null
            sourceComponent: ItemDetailView { model: page.model.detail }
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vesk

// The detail sheet of a recording or an import: the name and caption, the player, the item's
// place in the transcription queue, then the notes and the transcript in one scrolling list.
ColumnLayout {
    id: detail
    required property ItemDetailViewModel model

    spacing: 0

    component Divider: Rectangle {
        Layout.fillWidth: true
        implicitHeight: 1
        color: Theme.tint(Theme.primary, 0.12)
    }

    component TranscribeRow: RowLayout {
        id: transcribeRow
        required property ItemDetailViewModel vm
        spacing: 8
        Button {
            text: Mnemonic.literal(transcribeRow.vm.transcribeTitle)
            icon.source: "qrc:/Vesk/UI/icons/waveform.svg"
            icon.width: 16
            icon.height: 16
            enabled: transcribeRow.vm.transcribeEnabled
            onClicked: transcribeRow.vm.requestTranscribe()
            Accessible.onPressAction: if (enabled) transcribeRow.vm.requestTranscribe()
        }
        PlainLabel {
            visible: text !== ""
            text: transcribeRow.vm.removedText
            font.pointSize: Theme.caption
            color: Theme.secondary
        }
        Item { Layout.fillWidth: true }
        Button {
            visible: transcribeRow.vm.showsCopyAll
            text: Mnemonic.literal(transcribeRow.vm.copyAllTitle)
            icon.source: "qrc:/Vesk/UI/icons/doc.on.doc.svg"
            icon.width: 16
            icon.height: 16
            Accessible.description: transcribeRow.vm.copyAllHelp
            ToolTip.visible: hovered
            ToolTip.delay: Qt.styleHints.mousePressAndHoldInterval
            ToolTip.text: transcribeRow.vm.copyAllHelp
            onClicked: transcribeRow.vm.copyAll()
            Accessible.onPressAction: transcribeRow.vm.copyAll()
        }
    }

    component CancelButton: RowIconButton {
        id: cancelButton
        required property ItemDetailViewModel vm
        symbol: "xmark.circle.fill"
        symbolSize: 16
        tint: Theme.secondary
        help: cancelButton.vm.cancelHelp
        onClicked: cancelButton.vm.cancelJob()
    }

    // The name (double-click to rename), the caption and the close button.
    RowLayout {
        Layout.fillWidth: true
        Layout.margins: 16
        spacing: 8
        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            spacing: 4
            PlainLabel {
                Layout.fillWidth: true
                visible: !detail.model.editingTitle
                text: detail.model.titleText
                textFormat: Text.PlainText
                font.pointSize: Theme.headline
                font.bold: true
                elide: Text.ElideMiddle
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                Accessible.description: detail.model.titleHelp
                Accessible.onPressAction: detail.model.startRenaming()
                ToolTip.visible: titleMouse.containsMouse
                ToolTip.delay: Qt.styleHints.mousePressAndHoldInterval
                ToolTip.text: detail.model.titleHelp
                MouseArea {
                    id: titleMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    onDoubleClicked: detail.model.startRenaming()
                }
            }
            PlainTextField {
                id: titleField
                Layout.fillWidth: true
                visible: detail.model.editingTitle
                text: detail.model.titleDraft
                placeholder: detail.model.titlePlaceholder
                font.pointSize: Theme.headline
                font.bold: true
                Accessible.name: detail.model.titleHelp
                onTextEdited: detail.model.titleDraft = text
                onAccepted: detail.model.commitTitle()
                onActiveFocusChanged: if (!activeFocus && detail.model.editingTitle) detail.model.commitTitle()
                onVisibleChanged: if (visible) forceActiveFocus()
            }
            PlainLabel {
                Layout.fillWidth: true
                text: detail.model.caption
                font.pointSize: Theme.caption
                color: Theme.secondary
                elide: detail.model.captionElidesInMiddle ? Text.ElideMiddle : Text.ElideRight
            }
        }
        RowIconButton {
            Layout.alignment: Qt.AlignTop
            symbol: "xmark.circle.fill"
            symbolSize: 20
            tint: Theme.secondary
            help: detail.model.closeName
            ToolTip.visible: false
            onClicked: detail.model.close()
        }
    }

    Divider {}

    AudioPlayerControls {
        Layout.fillWidth: true
        Layout.preferredHeight: 50
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        Layout.topMargin: 8
        Layout.bottomMargin: 8
        player: detail.model.player
    }

    Divider {}

    // The item in the transcription queue.
    StackLayout {
        Layout.fillWidth: true
        Layout.margins: 16
        Layout.preferredHeight: children[currentIndex].implicitHeight
        Layout.fillHeight: false
        currentIndex: detail.model.queueKind

        TranscribeRow { vm: detail.model }

        RowLayout {
            spacing: 8
            Icon {
                symbol: "clock"
                size: 14
                color: Theme.secondary
            }
            PlainLabel {
                text: detail.model.queuedText
                font.pointSize: Theme.callout
                color: Theme.secondary
            }
            Item { Layout.fillWidth: true }
            CancelButton { vm: detail.model }
        }

        ColumnLayout {
            spacing: 6
            RowLayout {
                spacing: 8
                PlainLabel {
                    text: detail.model.stageText
                    textFormat: Text.PlainText
                    font.pointSize: Theme.callout
                    color: Theme.secondary
                }
                Item { Layout.fillWidth: true }
                PlainLabel {
                    text: detail.model.percentText
                    font.pointSize: Theme.caption
                    font.family: Theme.digitsFamily
                    color: Theme.secondary
                }
                CancelButton { vm: detail.model }
            }
            ProgressBar {
                Layout.fillWidth: true
                from: 0
                to: 1
                value: detail.model.progress
                Accessible.name: detail.model.stageText
                Accessible.description: detail.model.percentText
            }
        }

        ColumnLayout {
            spacing: 6
            RowLayout {
                spacing: 4
                Icon {
                    Layout.alignment: Qt.AlignTop
                    symbol: "exclamationmark.triangle.fill"
                    size: 12
                    color: Theme.orange
                }
                PlainLabel {
                    Layout.fillWidth: true
                    text: detail.model.queueErrorText
                    textFormat: Text.PlainText
                    font.pointSize: Theme.caption
                    color: Theme.orange
                    wrapMode: Text.Wrap
                }
            }
            TranscribeRow { vm: detail.model }
        }
    }

    Divider {
        visible: detail.model.hasTranscript
    }

    // Without a transcript the content stays at the top.
    Item {
        Layout.fillHeight: true
        visible: !detail.model.hasTranscript
    }

    // The notes, then the transcript: one list, so that a long transcript scrolls smoothly.
    ListView {
        id: segments
        objectName: "segments"
        Layout.fillWidth: true
        Layout.fillHeight: true
        visible: detail.model.hasTranscript
        clip: true
        model: detail.model.transcript
        reuseItems: true
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }

        // The notes above the transcript grow and shrink (generating, done, an error): a list
        // shown from its top keeps showing its top rather than the first segment.
        // A jump into the list can move the origin before it reports the new position: only a
        // view still showing the first segment at most is kept at the top.
        property bool showsTop: true
        onContentYChanged: showsTop = contentY <= originY + 1
        onOriginYChanged: if (showsTop && indexAt(width / 2, contentY) <= 0) positionViewAtBeginning()

        header: ColumnLayout {
            width: segments.width
            spacing: 0

            ColumnLayout {
                Layout.fillWidth: true
                Layout.margins: 16
                spacing: 12
                PlainLabel {
                    text: detail.model.summaryTitle
                    font.pointSize: Theme.callout
                    font.weight: Font.DemiBold
                    color: Theme.secondary
                }
                Button {
                    visible: detail.model.analysisKind === ItemDetailViewModel.Idle
                    text: Mnemonic.literal(detail.model.createSummaryTitle)
                    onClicked: detail.model.generateNotes()
                    Accessible.onPressAction: detail.model.generateNotes()
                }
                RowLayout {
                    visible: detail.model.analysisKind === ItemDetailViewModel.Generating
                    spacing: 8
                    BusyIndicator {
                        implicitWidth: 16
                        implicitHeight: 16
                        running: parent.visible
                    }
                    PlainLabel {
                        text: detail.model.generatingText
                        font.pointSize: Theme.callout
                        color: Theme.secondary
                    }
                }
                TextEdit {
                    Layout.fillWidth: true
                    visible: detail.model.analysisKind === ItemDetailViewModel.Done
                    text: detail.model.summaryMarkdown
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    font.pointSize: Theme.callout
                    color: Theme.primary
                    selectionColor: Theme.accent
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                ColumnLayout {
                    visible: detail.model.analysisKind === ItemDetailViewModel.Error
                    spacing: 6
                    PlainLabel {
                        Layout.fillWidth: true
                        text: detail.model.analysisError
                        textFormat: Text.PlainText
                        font.pointSize: Theme.caption
                        color: Theme.orange
                        wrapMode: Text.Wrap
                    }
                    Button {
                        text: Mnemonic.literal(detail.model.retryTitle)
                        onClicked: detail.model.generateNotes()
                        Accessible.onPressAction: detail.model.generateNotes()
                    }
                }
            }

            Divider {}

            // The search field.
            Rectangle {
                Layout.fillWidth: true
                Layout.margins: 16
                Layout.bottomMargin: 8
                implicitHeight: searchRow.implicitHeight + 12
                radius: 8
                color: Theme.palette.base
                border.color: Theme.tint(Theme.primary, 0.15)
                border.width: 1
                RowLayout {
                    id: searchRow
                    anchors.fill: parent
                    anchors.leftMargin: 8
                    anchors.rightMargin: 8
                    spacing: 6
                    Icon {
                        symbol: "magnifyingglass"
                        size: 14
                        color: Theme.secondary
                    }
                    PlainTextField {
                        Layout.fillWidth: true
                        placeholder: detail.model.transcript.searchPlaceholder
                        text: detail.model.transcript.query
                        background: null
                        Accessible.name: detail.model.transcript.searchPlaceholder
                        onTextEdited: detail.model.transcript.query = text
                    }
                }
            }
        }

        delegate: SegmentRow {
            width: segments.width
            transcript: detail.model.transcript
        }
    }

    Sheet {
        title: detail.model.transcribeDialog ? detail.model.transcribeDialog.title : ""
        visible: detail.model.transcribeDialog !== null
        onClosed: detail.model.closeTranscribeDialog()
        contentItem: Loader {
            active: detail.model.transcribeDialog !== null
            sourceComponent: TranscribeDialog { model: detail.model.transcribeDialog }
        }
    }
}

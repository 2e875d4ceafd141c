import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Vesk

// The Imports page: the header with the chooser, the imports (or the drop invitation), and
// the drop overlay while files are dragged over the page.
Page {
    id: page
    required property ImportsViewModel model

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 16
            Layout.topMargin: 24
            Layout.bottomMargin: 16
            spacing: 8

            // Takes the room the buttons leave; a narrow window elides the subtitle.
            ColumnLayout {
                Layout.fillWidth: true
                Layout.preferredWidth: 120
                spacing: 2
                PlainLabel {
                    Layout.fillWidth: true
                    text: page.model.title
                    font.pointSize: Theme.largeTitle
                    font.bold: true
                    elide: Text.ElideRight
                }
                PlainLabel {
                    Layout.fillWidth: true
                    text: page.model.subtitle
                    font.pointSize: Theme.caption
                    color: Theme.secondary
                    elide: Text.ElideRight
                }
            }
            Button {
                text: Mnemonic.literal(page.model.chooseTitle)
                icon.source: "qrc:/Vesk/UI/icons/square.and.arrow.down.svg"
                icon.width: 16
                icon.height: 16
                ToolTip.visible: hovered
                ToolTip.delay: Qt.styleHints.mousePressAndHoldInterval
                ToolTip.text: page.model.chooseHelp
                Accessible.description: page.model.chooseHelp
                Accessible.onPressAction: page.model.chooseFile()
                onClicked: page.model.chooseFile()
            }
            RowIconButton {
                symbol: "folder"
                symbolSize: 16
                help: page.model.openFolderHelp
                onClicked: page.model.openImportsFolder()
            }
            RowIconButton {
                symbol: "trash"
                symbolSize: 16
                help: page.model.deleteAllHelp
                enabled: page.model.hasImports
                onClicked: page.model.requestDeleteAll()
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            implicitHeight: 1
            color: Theme.tint(Theme.primary, 0.12)
        }

        // The drop invitation of an empty list.
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: !page.model.hasImports

            DashedFrame {
                anchors.fill: parent
                anchors.margins: 16
                radius: 10
                lineWidth: 2
                dashes: [8, 6]
                strokeColor: page.model.dropTargeted ? Theme.accent : Theme.tint(Theme.primary, 0.25)
            }

            ColumnLayout {
                anchors.centerIn: parent
                width: parent.width - 64
                spacing: 12

                Icon {
                    Layout.alignment: Qt.AlignHCenter
                    symbol: "square.and.arrow.down.on.square"
                    size: 64
                    color: Theme.secondary
                }
                PlainLabel {
                    Layout.alignment: Qt.AlignHCenter
                    text: page.model.emptyTitle
                    font.pointSize: Theme.title3
                    color: Theme.secondary
                }
                PlainLabel {
                    Layout.fillWidth: true
                    text: page.model.supportedText
                    font.pointSize: Theme.caption
                    color: Theme.tertiary
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                }
                Button {
                    Layout.alignment: Qt.AlignHCenter
                    Layout.topMargin: 6
                    text: Mnemonic.literal(page.model.chooseTitle)
                    highlighted: true
                    Accessible.onPressAction: page.model.chooseFile()
                    onClicked: page.model.chooseFile()
                }
            }
        }

        // The imports, newest first; rows are made as they scroll into view.
        ListView {
            id: rows
            objectName: "imports"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.topMargin: 8
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            visible: page.model.hasImports
            clip: true
            spacing: 4
            model: page.model.rows
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {
                policy: rows.contentHeight > rows.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
            }
            Accessible.role: Accessible.List
            Accessible.name: page.model.title

            delegate: ItemDelegate {
                id: row
                required property string itemId
                required property string name
                required property string detail
                required property bool selected
                required property int badge
                required property real progress
                required property string percentText

                width: rows.width - (rows.ScrollBar.vertical.visible ? rows.ScrollBar.vertical.width : 0)
                leftPadding: 10
                rightPadding: 10
                topPadding: 6
                bottomPadding: 6
                text: Mnemonic.literal(name)
                Accessible.name: name
                hoverEnabled: false
                onClicked: page.model.select(itemId)
                Accessible.onPressAction: page.model.select(itemId)

                background: Rectangle {
                    radius: 6
                    color: row.selected ? Theme.tint(Theme.accent, 0.15) : Theme.tint(Theme.primary, 0.06)
                }
                contentItem: RowLayout {
                    spacing: 8
                    Icon {
                        Layout.preferredWidth: 22
                        symbol: "film"
                        size: 20
                        color: Theme.secondary
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        PlainLabel {
                            Layout.fillWidth: true
                            text: row.name
                            font.pointSize: Theme.callout
                            elide: Text.ElideMiddle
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
                    PlainLabel {
                        visible: row.badge === ImportListModel.Queued
                        text: page.model.queuedText
                        font.pointSize: Theme.footnote
                        color: Theme.secondary
                    }
                    Icon {
                        visible: row.badge === ImportListModel.Failed
                        symbol: "exclamationmark.triangle.fill"
                        size: 14
                        color: Theme.orange
                        Accessible.ignored: false
                        Accessible.role: Accessible.Indicator
                        Accessible.name: page.model.failedHelp
                        HoverHandler { id: failedHover }
                        ToolTip.visible: failedHover.hovered
                        ToolTip.delay: Qt.styleHints.mousePressAndHoldInterval
                        ToolTip.text: page.model.failedHelp
                    }
                    RowLayout {
                        visible: row.badge === ImportListModel.Running
                        spacing: 6
                        ProgressBar {
                            Layout.preferredWidth: 60
                            value: row.progress
                            Accessible.name: row.percentText
                            Accessible.description: row.percentText
                        }
                        PlainLabel {
                            text: row.percentText
                            font.pointSize: Theme.footnote
                            font.family: Theme.digitsFamily
                            color: Theme.secondary
                        }
                    }
                    RowIconButton {
                        symbol: "folder"
                        help: page.model.revealHelp
                        name: page.model.revealName(row.name)
                        onClicked: page.model.reveal(row.itemId)
                    }
                    RowIconButton {
                        symbol: "trash"
                        help: page.model.deleteHelp
                        name: page.model.deleteName(row.name)
                        onClicked: page.model.requestDelete(row.itemId)
                    }
                }
            }
        }
    }

    // Files dragged over the page.
    DropArea {
        anchors.fill: parent
        keys: ["text/uri-list"]
        onEntered: drag => {
            if (!drag.hasUrls) {
                drag.accepted = false
                return
            }
            page.model.dropTargeted = true
        }
        onExited: page.model.dropTargeted = false
        onDropped: drop => {
            if (page.model.drop(drop.urls))
                drop.accept(Qt.CopyAction)
            else
                drop.accepted = false
        }
    }

    Item {
        id: dropOverlay
        anchors.fill: parent
        opacity: page.model.dropTargeted ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 120; easing.type: Easing.InOutQuad } }

        // Opaque, so that the page below does not show through the invitation.
        Rectangle {
            anchors.fill: parent
            anchors.margins: 16
            radius: 12
            color: Theme.palette.window
            Rectangle {
                anchors.fill: parent
                radius: 12
                color: Theme.tint(Theme.accent, 0.18)
            }
        }
        DashedFrame {
            anchors.fill: parent
            anchors.margins: 16
            radius: 12
            lineWidth: 3
            dashes: [10, 6]
            strokeColor: Theme.accent
        }
        ColumnLayout {
            anchors.centerIn: parent
            spacing: 8
            Icon {
                Layout.alignment: Qt.AlignHCenter
                symbol: "square.and.arrow.down.fill"
                size: 64
                color: Theme.primary
            }
            PlainLabel {
                Layout.alignment: Qt.AlignHCenter
                text: page.model.dropText
                font.pointSize: Theme.title2
                font.weight: Font.Medium
            }
        }
    }

    FileDialog {
        id: chooser
        title: page.model.chooserTitle
        acceptLabel: page.model.chooserAcceptTitle
        fileMode: FileDialog.OpenFiles
        currentFolder: page.model.chooserFolder
        nameFilters: page.model.nameFilters
        onAccepted: page.model.filesChosen(selectedFiles)
        onRejected: page.model.fileChooserClosed()
    }

    Connections {
        target: page.model
        function onChoosingFilesChanged() {
            if (page.model.choosingFiles)
                chooser.open()
        }
    }

    PlainDialog {
        id: importError
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        closePolicy: Popup.CloseOnEscape
        padding: 16
        width: Math.min(parent ? parent.width - 48 : 420, 420)
        title: page.model.importErrorTitle
        visible: page.model.showsImportError
        onClosed: page.model.dismissImportError()

        PlainLabel {
            width: importError.availableWidth
            text: page.model.importErrorMessage
            wrapMode: Text.Wrap
        }
        footer: DialogButtonBox {
            Button {
                text: Mnemonic.literal(page.model.okTitle)
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
                Accessible.onPressAction: importError.close()
            }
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

    ConfirmDialog {
        title: page.model.deleteAllTitle
        message: page.model.deleteAllMessage
        confirmText: page.model.deleteAllConfirm
        cancelText: page.model.cancelTitle
        visible: page.model.confirmingDeleteAll
        onConfirmed: page.model.confirmDeleteAll()
        onClosed: page.model.dismissConfirmation()
    }

    ConfirmDialog {
        title: page.model.deleteOneTitle
        message: page.model.deleteOneMessage
        confirmText: page.model.deleteOneConfirm
        cancelText: page.model.cancelTitle
        visible: page.model.confirmingDelete
        onConfirmed: page.model.confirmDelete()
        onClosed: page.model.dismissConfirmation()
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vesk

// One local speech model: its name and size, its status, and what can be done with it.
Rectangle {
    id: root
    required property ModelCardViewModel card

    readonly property color badgeColor: card.badgeTint === ModelCardViewModel.Orange ? Theme.orange
                                      : card.badgeTint === ModelCardViewModel.Green ? Theme.green
                                      : card.badgeTint === ModelCardViewModel.Red ? Theme.red
                                      : card.badgeTint === ModelCardViewModel.Blue ? Theme.blue
                                      : Theme.secondary

    implicitHeight: content.implicitHeight + 16
    radius: 8
    color: Theme.tint(Theme.palette.base, card.selected ? 0.7 : 0.4)
    border.width: card.selected ? 1.5 : 1
    border.color: card.selected ? Theme.tint(Theme.accent, 0.6) : Theme.tint(Theme.primary, 0.12)
    Accessible.role: Accessible.Grouping
    Accessible.name: card.name

    RowLayout {
        id: content
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        anchors.topMargin: 8
        anchors.bottomMargin: 8
        spacing: 10

        ColumnLayout {
            Layout.alignment: Qt.AlignTop
            spacing: 2
            PlainLabel {
                text: root.card.name
                font.pointSize: Theme.callout
                font.weight: root.card.selected ? Font.DemiBold : Font.Normal
            }
            PlainLabel {
                text: root.card.sizeText
                font.pointSize: Theme.caption
                color: Theme.secondary
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.minimumWidth: 8
        }

        ColumnLayout {
            Layout.alignment: Qt.AlignTop | Qt.AlignRight
            spacing: 4

            // The status row.
            ColumnLayout {
                Layout.alignment: Qt.AlignRight
                visible: root.card.face === ModelCardViewModel.Badge
                spacing: 2
                RowLayout {
                    Layout.alignment: Qt.AlignRight
                    spacing: 4
                    Icon {
                        symbol: root.card.badgeSymbol
                        size: 12
                        color: root.badgeColor
                    }
                    PlainLabel {
                        text: root.card.badgeText
                        font.pointSize: Theme.caption
                        font.weight: root.card.badgeBold ? Font.DemiBold : Font.Normal
                        color: root.badgeColor
                    }
                }
                ProgressBar {
                    Layout.alignment: Qt.AlignRight
                    Layout.preferredWidth: 150
                    Layout.preferredHeight: 8
                    visible: root.card.showsProgress
                    value: root.card.progress
                    Accessible.name: root.card.badgeText
                    // The badge says the share done too: the description carries the value.
                    Accessible.description: root.card.badgeText
                }
            }
            PlainLabel {
                Layout.alignment: Qt.AlignRight
                visible: root.card.face === ModelCardViewModel.Text
                text: root.card.statusText
                font.pointSize: Theme.caption
                color: Theme.secondary
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                visible: root.card.face === ModelCardViewModel.Loading
                spacing: 6
                BusyIndicator {
                    implicitWidth: 20
                    implicitHeight: 20
                    padding: 0
                    running: visible
                }
                PlainLabel {
                    text: root.card.statusText
                    font.pointSize: Theme.caption
                    color: Theme.secondary
                }
            }

            // The failure's message above the action row.
            PlainLabel {
                Layout.alignment: Qt.AlignRight
                Layout.maximumWidth: 180
                visible: root.card.errorText !== ""
                text: root.card.errorText
                font.pointSize: Theme.footnote
                color: Theme.secondary
                horizontalAlignment: Text.AlignRight
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }

            // The action row.
            RowLayout {
                Layout.alignment: Qt.AlignRight
                spacing: 6
                CardButton {
                    visible: root.card.showsCancel
                    title: root.card.cancelTitle
                    onActivated: root.card.cancel()
                }
                CardButton {
                    visible: root.card.showsDownload
                    title: root.card.downloadTitle
                    onActivated: root.card.download()
                }
                CardButton {
                    visible: root.card.showsActivate
                    title: root.card.activateTitle
                    highlighted: true
                    onActivated: root.card.activate()
                }
                CardButton {
                    visible: root.card.showsRetry
                    title: root.card.retryTitle
                    icon.source: "qrc:/Vesk/UI/icons/arrow.clockwise.svg"
                    onActivated: root.card.retry()
                }
                RowIconButton {
                    id: moreButton
                    visible: root.card.showsDeleteMenu
                    symbol: "ellipsis.circle"
                    symbolSize: 16
                    tint: Theme.secondary
                    help: root.card.moreHelp
                    name: root.card.moreName
                    padding: 2
                    onClicked: moreMenu.open()

                    Menu {
                        id: moreMenu
                        y: moreButton.height
                        MenuItem {
                            text: Mnemonic.literal(root.card.deleteFromDiskTitle)
                            icon.source: "qrc:/Vesk/UI/icons/trash.svg"
                            icon.color: Theme.red
                            onTriggered: root.card.requestDelete()
                            Accessible.onPressAction: {
                                moreMenu.close()
                                root.card.requestDelete()
                            }
                        }
                    }
                }
            }
        }
    }

    ConfirmDialog {
        title: root.card.deleteTitle
        message: root.card.deleteMessage
        confirmText: root.card.deleteConfirm
        visible: root.card.confirmingDelete
        onConfirmed: root.card.confirmDelete()
        onClosed: root.card.dismissConfirmation()
    }

    // A small bordered button of the action row; a screen reader hears which model it acts on
    // ("Download Small").
    component CardButton: Button {
        required property string title
        signal activated()
        text: Mnemonic.literal(title)
        Accessible.name: root.card.actionName(title)
        font.pointSize: Theme.subheadline
        topPadding: 2
        bottomPadding: 2
        leftPadding: 8
        rightPadding: 8
        icon.width: 12
        icon.height: 12
        onClicked: activated()
        Accessible.onPressAction: activated()
    }
}

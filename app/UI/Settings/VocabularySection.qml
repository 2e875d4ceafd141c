import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vesk

// The dictation vocabulary of the Settings page: the application picker, its key terms, the
// add field, and the analysis of its dictation history with the removal of suggested terms.
ColumnLayout {
    id: section
    required property VocabularySectionViewModel model
    spacing: 8

    PlainLabel {
        text: section.model.title
        font.pointSize: Theme.headline
        font.bold: true
    }
    PlainLabel {
        Layout.fillWidth: true
        text: section.model.description
        font.pointSize: Theme.callout
        color: Theme.secondary
        wrapMode: Text.Wrap
    }

    SettingsBox {
        visible: !section.model.hasApps
        PlainLabel {
            Layout.fillWidth: true
            Layout.margins: 12
            text: section.model.emptyText
            font.pointSize: Theme.callout
            color: Theme.tertiary
            wrapMode: Text.Wrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    SettingsBox {
        visible: section.model.hasApps

        // The application.
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 12
            Layout.topMargin: 8
            Layout.bottomMargin: 8
            spacing: 12
            PlainLabel {
                text: section.model.appLabel
                font.pointSize: Theme.callout
            }
            Item { Layout.fillWidth: true }
            PlainComboBox {
                Layout.maximumWidth: 260
                implicitContentWidthPolicy: ComboBox.WidestText
                model: section.model.appEntries
                textRole: "name"
                currentIndex: section.model.appIndex
                font.pointSize: Theme.callout
                Accessible.name: section.model.appLabel
                onActivated: index => section.model.selectApp(index)
            }
        }
        SettingsBox.Divider {}

        // Its terms.
        PlainLabel {
            Layout.fillWidth: true
            Layout.leftMargin: 12
            Layout.rightMargin: 12
            Layout.topMargin: 10
            Layout.bottomMargin: 10
            visible: section.model.keywords.length === 0
            text: section.model.noKeywordsText
            font.pointSize: Theme.callout
            color: Theme.tertiary
        }
        Repeater {
            model: section.model.keywords
            ColumnLayout {
                id: keywordRow
                required property var modelData
                Layout.fillWidth: true
                spacing: 0
                RowLayout {
                    Layout.fillWidth: true
                    Layout.leftMargin: 12
                    Layout.rightMargin: 8
                    Layout.topMargin: 2
                    Layout.bottomMargin: 2
                    spacing: 8
                    Icon {
                        Layout.preferredWidth: 16
                        symbol: keywordRow.modelData.symbol
                        size: 12
                        color: Theme.secondary
                    }
                    PlainLabel {
                        Layout.fillWidth: true
                        text: keywordRow.modelData.keyword
                        font.pointSize: Theme.callout
                        elide: Text.ElideRight
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        Accessible.description: keywordRow.modelData.sourceName
                    }
                    RowIconButton {
                        symbol: "minus.circle.fill"
                        symbolSize: 16
                        tint: Theme.secondary
                        help: keywordRow.modelData.deleteHelp
                        onClicked: section.model.deleteKeyword(keywordRow.modelData.id)
                    }
                }
                SettingsBox.Divider { visible: keywordRow.modelData.divider }
            }
        }
        SettingsBox.Divider {}

        // A new term.
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 12
            Layout.topMargin: 8
            Layout.bottomMargin: 8
            spacing: 8
            PlainTextField {
                Layout.fillWidth: true
                text: section.model.newKeyword
                placeholder: section.model.newKeywordPlaceholder
                font.pointSize: Theme.callout
                selectByMouse: true
                Accessible.name: section.model.newKeywordName
                onTextEdited: section.model.newKeyword = text
                onAccepted: section.model.commitNew()
            }
            Button {
                icon.source: "qrc:/Vesk/UI/icons/plus.svg"
                icon.width: 14
                icon.height: 14
                icon.color: enabled ? Theme.primary : Theme.tertiary
                display: AbstractButton.IconOnly
                text: Mnemonic.literal(section.model.addHelp)
                enabled: section.model.addEnabled
                Accessible.name: section.model.addHelp
                Accessible.onPressAction: if (enabled) clicked()
                onClicked: section.model.commitNew()
            }
        }
        SettingsBox.Divider {}

        // The count, the last analysis and the actions.
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 12
            Layout.topMargin: 8
            Layout.bottomMargin: 8
            spacing: 8
            PlainLabel {
                Layout.fillWidth: true
                text: section.model.footerText
                font.pointSize: Theme.caption
                color: Theme.secondary
                elide: Text.ElideRight
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            BusyIndicator {
                visible: section.model.isAnalysing
                running: visible
                implicitWidth: 20
                implicitHeight: 20
                padding: 0
                Accessible.name: section.model.analysingName
            }
            // The help of the analysis also explains why it is disabled, so it is shown
            // over the disabled button too.
            Item {
                visible: !section.model.isAnalysing
                implicitWidth: updateButton.implicitWidth
                implicitHeight: updateButton.implicitHeight
                HoverHandler { id: updateHover }
                ToolTip.visible: updateHover.hovered
                ToolTip.delay: Qt.styleHints.mousePressAndHoldInterval
                ToolTip.text: section.model.updateHelp

                ToolButton {
                    id: updateButton
                    anchors.fill: parent
                    text: Mnemonic.literal(section.model.updateTitle)
                    icon.source: "qrc:/Vesk/UI/icons/arrow.clockwise.svg"
                    icon.width: 14
                    icon.height: 14
                    icon.color: enabled ? Theme.accent : Theme.tertiary
                    font.pointSize: Theme.callout
                    enabled: section.model.updateEnabled
                    Accessible.description: section.model.updateHelp
                    Accessible.onPressAction: if (enabled) clicked()
                    onClicked: section.model.runAnalysis()
                }
            }
            RowIconButton {
                id: moreButton
                visible: !section.model.isAnalysing
                symbol: "ellipsis.circle"
                symbolSize: 16
                tint: Theme.secondary
                help: section.model.moreActionsHelp
                onClicked: moreMenu.popup(moreButton, 0, moreButton.height)

                Menu {
                    id: moreMenu
                    PlainMenuItem {
                        id: clearItem
                        text: Mnemonic.literal(section.model.clearTitle)
                        enabled: section.model.clearEnabled
                        Accessible.onPressAction: if (enabled) triggered()
                        onTriggered: section.model.clearLLMKeywords()
                        contentItem: PlainLabel {
                            text: Mnemonic.shown(clearItem.text)
                            font: clearItem.font
                            color: clearItem.enabled ? Theme.red : Theme.tertiary
                            verticalAlignment: Text.AlignVCenter
                        }
                    }
                }
            }
        }
    }

    PlainDialog {
        id: alert
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        closePolicy: Popup.CloseOnEscape
        width: Math.min(parent ? parent.width - 48 : 360, 360)
        padding: 16
        focus: true
        title: section.model.analysisErrorTitle
        visible: section.model.showsAnalysisError
        onClosed: section.model.dismissAnalysisError()

        PlainLabel {
            width: alert.availableWidth
            text: section.model.analysisErrorMessage
            wrapMode: Text.Wrap
            focus: true
            Keys.onReturnPressed: alert.accept()
            Keys.onEnterPressed: alert.accept()
        }

        footer: DialogButtonBox {
            Button {
                text: Mnemonic.literal(section.model.okTitle)
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
                Accessible.onPressAction: alert.accept()
            }
        }
    }
}

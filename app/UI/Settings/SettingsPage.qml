import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vesk

// The Settings page: one column of groups (audio, storage, server, languages, vocabulary),
// each control writing straight into the service that owns its value.
Page {
    id: page
    required property SettingsViewModel model

    ScrollView {
        id: scroll
        objectName: "settingsScroll"
        anchors.fill: parent
        contentWidth: availableWidth
        contentHeight: column.implicitHeight + 48
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

        ColumnLayout {
            id: column
            x: 24
            y: 24
            width: Math.min(scroll.availableWidth - 48, 520)
            spacing: 24

            PlainLabel {
                text: page.model.title
                font.pointSize: Theme.largeTitle
                font.bold: true
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }

            // Audio.
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 8

                PlainLabel {
                    text: page.model.audioTitle
                    font.pointSize: Theme.headline
                    font.bold: true
                }
                SettingsBox {
                    RowLayout {
                        Layout.fillWidth: true
                        Layout.margins: 12
                        Layout.topMargin: 8
                        Layout.bottomMargin: 8
                        spacing: 12
                        PlainLabel {
                            text: page.model.microphoneLabel
                            font.pointSize: Theme.callout
                        }
                        Item { Layout.fillWidth: true }
                        PlainComboBox {
                            Layout.preferredWidth: 260
                            Layout.maximumWidth: 260
                            model: page.model.microphoneEntries
                            textRole: "text"
                            currentIndex: page.model.microphoneIndex
                            font.pointSize: Theme.callout
                            Accessible.name: page.model.microphoneLabel
                            onActivated: index => page.model.selectMicrophone(index)
                        }
                    }
                    SettingsBox.Divider {}
                    RowLayout {
                        id: gainRow
                        Layout.fillWidth: true
                        Layout.margins: 12
                        Layout.topMargin: 8
                        Layout.bottomMargin: 8
                        spacing: 12
                        HoverHandler { id: gainHover }
                        ToolTip.visible: gainHover.hovered
                        ToolTip.delay: Qt.styleHints.mousePressAndHoldInterval
                        ToolTip.text: page.model.gainHelp

                        PlainLabel {
                            text: page.model.gainLabel
                            font.pointSize: Theme.callout
                        }
                        Item { Layout.fillWidth: true }
                        RowLayout {
                            Layout.preferredWidth: 260
                            Layout.maximumWidth: 260
                            spacing: 8
                            Icon {
                                symbol: "mic"
                                size: 12
                                color: Theme.secondary
                            }
                            TickedSlider {
                                Layout.fillWidth: true
                                boundValue: page.model.micGain
                                rangeFrom: page.model.gainFrom
                                rangeTo: page.model.gainTo
                                tickCount: page.model.gainTicks
                                Accessible.name: page.model.gainLabel
                                Accessible.description: page.model.gainHelp
                                onEdited: value => page.model.setMicGain(value)
                            }
                            Icon {
                                symbol: "mic.fill"
                                size: 16
                                color: Theme.secondary
                            }
                        }
                    }
                }
                PlainLabel {
                    Layout.fillWidth: true
                    visible: text !== ""
                    text: page.model.microphoneWarning
                    font.pointSize: Theme.caption
                    color: Theme.orange
                    wrapMode: Text.Wrap
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }

            // Storage.
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 8

                PlainLabel {
                    text: page.model.storageTitle
                    font.pointSize: Theme.headline
                    font.bold: true
                }
                SettingsBox {
                    RowLayout {
                        Layout.fillWidth: true
                        Layout.margins: 12
                        spacing: 8
                        Icon {
                            symbol: "folder"
                            size: 16
                            color: Theme.secondary
                        }
                        PlainLabel {
                            Layout.fillWidth: true
                            text: page.model.storagePath
                            font.pointSize: Theme.callout
                            elide: Text.ElideMiddle
                            maximumLineCount: 1
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                        Button {
                            text: Mnemonic.literal(page.model.revealTitle)
                            font.pointSize: Theme.callout
                            Accessible.onPressAction: clicked()
                            onClicked: page.model.revealStorage()
                        }
                    }
                }
                PlainLabel {
                    text: page.model.storageNote
                    font.pointSize: Theme.caption
                    color: Theme.secondary
                }
            }

            // Server.
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 8

                PlainLabel {
                    text: page.model.serverTitle
                    font.pointSize: Theme.headline
                    font.bold: true
                }
                PlainLabel {
                    Layout.fillWidth: true
                    text: page.model.serverDescription
                    font.pointSize: Theme.callout
                    color: Theme.secondary
                    wrapMode: Text.Wrap
                }
                SettingsBox {
                    RowLayout {
                        Layout.fillWidth: true
                        Layout.margins: 12
                        Layout.topMargin: 8
                        Layout.bottomMargin: 8
                        PlainLabel {
                            text: page.model.serverLabel
                            font.pointSize: Theme.callout
                        }
                        Item { Layout.fillWidth: true }
                        PlainTextField {
                            id: serverField
                            Layout.preferredWidth: 260
                            text: page.model.serverAddress
                            placeholder: page.model.serverPlaceholder
                            font.pointSize: Theme.callout
                            selectByMouse: true
                            Accessible.name: page.model.serverLabel
                            Accessible.description: page.model.serverProblem
                            onTextEdited: page.model.editServerAddress(text)
                            onEditingFinished: page.model.commitServerAddress()
                            background: Rectangle {
                                implicitWidth: 120
                                implicitHeight: 26
                                radius: 4
                                color: serverField.palette.base
                                border.width: serverField.activeFocus || page.model.serverProblem !== "" ? 2 : 1
                                border.color: page.model.serverProblem !== "" ? Theme.orange
                                            : serverField.activeFocus ? Theme.accent
                                            : Theme.tint(Theme.primary, 0.25)
                            }
                        }
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    visible: page.model.serverProblem !== ""
                    spacing: 6
                    Icon {
                        Layout.alignment: Qt.AlignTop
                        symbol: "exclamationmark.triangle.fill"
                        size: 14
                        color: Theme.orange
                    }
                    PlainLabel {
                        Layout.fillWidth: true
                        text: page.model.serverProblem
                        font.pointSize: Theme.caption
                        color: Theme.orange
                        wrapMode: Text.Wrap
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }
            }

            // Preferred languages.
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 8

                PlainLabel {
                    text: page.model.languagesTitle
                    font.pointSize: Theme.headline
                    font.bold: true
                }
                PlainLabel {
                    Layout.fillWidth: true
                    text: page.model.languagesDescription
                    font.pointSize: Theme.callout
                    color: Theme.secondary
                    wrapMode: Text.Wrap
                }
                SettingsBox {
                    PlainLabel {
                        Layout.fillWidth: true
                        Layout.leftMargin: 12
                        Layout.rightMargin: 12
                        Layout.topMargin: 10
                        Layout.bottomMargin: 10
                        visible: page.model.preferredLanguages.length === 0
                        text: page.model.noLanguagesText
                        font.pointSize: Theme.callout
                        color: Theme.tertiary
                    }
                    Repeater {
                        model: page.model.preferredLanguages
                        ColumnLayout {
                            id: languageRow
                            required property var modelData
                            Layout.fillWidth: true
                            spacing: 0
                            RowLayout {
                                Layout.fillWidth: true
                                Layout.leftMargin: 12
                                Layout.rightMargin: 8
                                Layout.topMargin: 2
                                Layout.bottomMargin: 2
                                PlainLabel {
                                    Layout.fillWidth: true
                                    text: languageRow.modelData.name
                                    font.pointSize: Theme.callout
                                    elide: Text.ElideRight
                                }
                                RowIconButton {
                                    symbol: "minus.circle.fill"
                                    symbolSize: 16
                                    tint: Theme.secondary
                                    help: languageRow.modelData.removeHelp
                                    onClicked: page.model.removeLanguage(languageRow.modelData.code)
                                }
                            }
                            SettingsBox.Divider { visible: languageRow.modelData.divider }
                        }
                    }
                    SettingsBox.Divider { indent: 0 }
                    ToolButton {
                        id: addLanguage
                        Layout.leftMargin: 8
                        Layout.topMargin: 6
                        Layout.bottomMargin: 6
                        text: Mnemonic.literal(page.model.addLanguageTitle)
                        icon.source: "qrc:/Vesk/UI/icons/plus.svg"
                        icon.width: 14
                        icon.height: 14
                        icon.color: enabled ? Theme.accent : Theme.tertiary
                        font.pointSize: Theme.callout
                        enabled: page.model.addLanguageEnabled
                        Accessible.onPressAction: if (enabled) clicked()
                        onClicked: languageMenu.popup(addLanguage, 0, addLanguage.height)

                        Menu {
                            id: languageMenu
                            Instantiator {
                                model: page.model.unselectedLanguages
                                delegate: PlainMenuItem {
                                    required property var modelData
                                    text: Mnemonic.literal(modelData.name)
                                    Accessible.onPressAction: triggered()
                                    // The menu closes first: adding the language makes its
                                    // items anew, this one included, before the menu would
                                    // hear of the choice.
                                    onTriggered: {
                                        const code = modelData.code
                                        languageMenu.close()
                                        page.model.addLanguage(code)
                                    }
                                }
                                onObjectAdded: (index, object) => languageMenu.insertItem(index, object)
                                onObjectRemoved: (index, object) => languageMenu.removeItem(object)
                            }
                        }
                    }
                }
            }

            VocabularySection {
                Layout.fillWidth: true
                model: page.model.vocabulary
            }
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vesk

// The AI Integrations page: the header, the agent programs with their status and buttons, the
// server's self-test and, after a failed connect or disconnect, the error banner.
Page {
    id: page
    required property AIIntegrationsViewModel model
    title: model.title

    function tintColor(tint) {
        return tint === AIIntegrationsViewModel.Green ? Theme.green
             : tint === AIIntegrationsViewModel.Orange ? Theme.orange
             : tint === AIIntegrationsViewModel.Red ? Theme.red
             : Theme.secondary
    }

    // A small button that a screen reader can press too; it hears the title as it is, with no
    // ampersand doubled.
    component SmallButton: Button {
        required property string title
        text: Mnemonic.literal(title)
        font.pointSize: Theme.callout
        padding: 4
        leftPadding: 10
        rightPadding: 10
        Accessible.name: title
        Accessible.onPressAction: if (enabled) clicked()
    }

    ScrollView {
        id: scroll
        anchors.fill: parent
        contentWidth: availableWidth

        ColumnLayout {
            id: column
            x: 24
            y: 24
            width: Math.min(600, scroll.availableWidth - 48)
            spacing: 24

            PlainLabel {
                text: page.model.title
                font.pointSize: Theme.largeTitle
                font.bold: true
            }

            // Header.
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 8
                PlainLabel {
                    Layout.fillWidth: true
                    text: page.model.headerTitle
                    font.pointSize: Theme.title3
                    font.weight: Font.DemiBold
                    wrapMode: Text.Wrap
                }
                PlainLabel {
                    Layout.fillWidth: true
                    text: page.model.headerText
                    font.pointSize: Theme.callout
                    color: Theme.secondary
                    wrapMode: Text.Wrap
                }
            }

            // Clients.
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 8
                RowLayout {
                    Layout.fillWidth: true
                    PlainLabel {
                        text: page.model.clientsTitle
                        font.pointSize: Theme.headline
                        font.bold: true
                    }
                    Item { Layout.fillWidth: true }
                    RowIconButton {
                        symbol: "arrow.clockwise"
                        symbolSize: 16
                        help: page.model.refreshHelp
                        onClicked: page.model.refreshAll()
                    }
                }

                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: rows.implicitHeight
                    radius: 8
                    color: Theme.tint(Theme.primary, 0.05)

                    ColumnLayout {
                        id: rows
                        width: parent.width
                        spacing: 0

                        Repeater {
                            model: page.model.clients
                            delegate: ColumnLayout {
                                id: clientRow
                                required property var modelData
                                required property int index
                                Layout.fillWidth: true
                                spacing: 0

                                Rectangle {
                                    visible: clientRow.index > 0
                                    Layout.fillWidth: true
                                    Layout.leftMargin: 12
                                    implicitHeight: 1
                                    color: Theme.tint(Theme.primary, 0.12)
                                }

                                RowLayout {
                                    Layout.fillWidth: true
                                    Layout.leftMargin: 12
                                    Layout.rightMargin: 12
                                    Layout.topMargin: 10
                                    Layout.bottomMargin: 10
                                    spacing: 12

                                    ColumnLayout {
                                        Layout.fillWidth: true
                                        spacing: 2
                                        PlainLabel {
                                            text: clientRow.modelData.name
                                            font.pointSize: Theme.callout
                                            font.weight: Font.Medium
                                        }
                                        RowLayout {
                                            Layout.fillWidth: true
                                            spacing: 6
                                            BusyIndicator {
                                                visible: clientRow.modelData.checking
                                                running: visible
                                                Layout.preferredWidth: 14
                                                Layout.preferredHeight: 14
                                                padding: 0
                                            }
                                            Icon {
                                                visible: clientRow.modelData.statusSymbol !== ""
                                                Layout.alignment: Qt.AlignTop
                                                Layout.topMargin: 1
                                                size: 12
                                                symbol: clientRow.modelData.statusSymbol
                                                color: page.tintColor(clientRow.modelData.statusTint)
                                            }
                                            PlainLabel {
                                                Layout.fillWidth: true
                                                text: clientRow.modelData.statusText
                                                font.pointSize: Theme.caption
                                                color: page.tintColor(clientRow.modelData.statusTint)
                                                wrapMode: Text.Wrap
                                                maximumLineCount: clientRow.modelData.statusLineLimit > 0
                                                                  ? clientRow.modelData.statusLineLimit : 1000
                                                elide: Text.ElideRight
                                            }
                                        }
                                    }

                                    BusyIndicator {
                                        visible: clientRow.modelData.busy
                                        running: visible
                                        Layout.preferredWidth: 20
                                        Layout.preferredHeight: 20
                                        padding: 0
                                    }
                                    RowLayout {
                                        visible: !clientRow.modelData.busy
                                        spacing: 6
                                        Repeater {
                                            model: clientRow.modelData.busy ? [] : clientRow.modelData.buttons
                                            delegate: SmallButton {
                                                required property var modelData
                                                title: modelData.title
                                                highlighted: modelData.prominent
                                                onClicked: page.model.press(clientRow.modelData.id, modelData.action)
                                            }
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
            }

            // Self-test.
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 8
                PlainLabel {
                    text: page.model.serverHealthTitle
                    font.pointSize: Theme.headline
                    font.bold: true
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 12
                    SmallButton {
                        id: testButton
                        Layout.alignment: Qt.AlignTop
                        enabled: !page.model.testInFlight
                        title: page.model.testButtonTitle
                        onClicked: page.model.runSelfTest()
                        contentItem: RowLayout {
                            spacing: 6
                            BusyIndicator {
                                visible: page.model.testInFlight
                                running: visible
                                Layout.preferredWidth: 14
                                Layout.preferredHeight: 14
                                padding: 0
                            }
                            PlainLabel {
                                text: Mnemonic.shown(testButton.text)
                                font: testButton.font
                                color: testButton.enabled ? Theme.primary : Theme.secondary
                            }
                        }
                    }
                    RowLayout {
                        visible: page.model.hasTestResult
                        Layout.fillWidth: true
                        spacing: 6
                        Icon {
                            Layout.alignment: Qt.AlignTop
                            Layout.topMargin: 5
                            size: 14
                            symbol: page.model.testResultSymbol
                            color: page.model.testPassed ? Theme.green : Theme.red
                        }
                        PlainLabel {
                            Layout.fillWidth: true
                            Layout.alignment: Qt.AlignVCenter
                            text: page.model.testResultText
                            font.pointSize: Theme.callout
                            color: page.model.testPassed ? Theme.green : Theme.red
                            wrapMode: Text.Wrap
                            maximumLineCount: page.model.testResultLineLimit > 0 ? page.model.testResultLineLimit : 1000
                            elide: Text.ElideRight
                        }
                    }
                }
                PlainLabel {
                    Layout.fillWidth: true
                    text: page.model.selfTestCaption
                    font.pointSize: Theme.caption
                    color: Theme.secondary
                    wrapMode: Text.Wrap
                }
            }

            // Error banner.
            Rectangle {
                visible: page.model.actionError !== ""
                Layout.fillWidth: true
                implicitHeight: banner.implicitHeight + 24
                radius: 8
                color: Theme.tint(Theme.orange, 0.12)

                RowLayout {
                    id: banner
                    x: 12
                    y: 12
                    width: parent.width - 24
                    spacing: 8
                    Icon {
                        Layout.alignment: Qt.AlignTop
                        size: 16
                        symbol: "exclamationmark.triangle.fill"
                        color: Theme.orange
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 4
                        PlainLabel {
                            Layout.fillWidth: true
                            text: page.model.actionError
                            font.pointSize: Theme.callout
                            wrapMode: Text.Wrap
                        }
                        SmallButton {
                            title: page.model.dismissTitle
                            flat: true
                            onClicked: page.model.dismissError()
                        }
                    }
                }
            }

            Item { implicitHeight: 24 }
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vesk

// The last onboarding step: the hotkey, the dictation language, the test of the key and
// "Get Started".
ColumnLayout {
    id: step
    required property OnboardingHotkeyViewModel model
    signal getStarted()

    readonly property bool pressed: model.testState === OnboardingHotkeyViewModel.Pressed

    spacing: 16

    StepHeader {
        Layout.fillWidth: true
        title: step.model.title
        subtitle: step.model.subtitle
    }

    Rectangle {
        Layout.fillWidth: true
        implicitHeight: hotkeyRows.implicitHeight
        radius: 12
        color: Theme.tint(Theme.primary, 0.05)
        clip: true

        ColumnLayout {
            id: hotkeyRows
            anchors.left: parent.left
            anchors.right: parent.right
            spacing: 0
            Repeater {
                model: step.model.hotkeys
                ColumnLayout {
                    id: entry
                    required property var modelData
                    required property int index
                    Layout.fillWidth: true
                    spacing: 0

                    AbstractButton {
                        Layout.fillWidth: true
                        leftPadding: 14
                        rightPadding: 14
                        topPadding: 5
                        bottomPadding: 5
                        implicitHeight: implicitContentHeight + topPadding + bottomPadding
                        text: Mnemonic.literal(entry.modelData.name)
                        Accessible.role: Accessible.RadioButton
                        Accessible.name: entry.modelData.name
                        Accessible.checkable: true
                        Accessible.checked: entry.modelData.selected
                        Accessible.onPressAction: clicked()
                        onClicked: step.model.selectHotkey(entry.index)
                        background: Rectangle {
                            color: entry.modelData.selected ? Theme.tint(Theme.accent, 0.08) : "transparent"
                        }
                        contentItem: RowLayout {
                            spacing: 12
                            Rectangle {
                                // Wide enough for the longest key name, "Super".
                                Layout.preferredWidth: 56
                                Layout.preferredHeight: 28
                                radius: 7
                                color: Theme.tint(Theme.primary, 0.08)
                                PlainLabel {
                                    anchors.centerIn: parent
                                    text: entry.modelData.symbol
                                    font.pointSize: Theme.callout
                                    font.weight: Font.Medium
                                }
                            }
                            PlainLabel {
                                Layout.fillWidth: true
                                text: entry.modelData.name
                                font.pointSize: Theme.callout
                                elide: Text.ElideRight
                            }
                            Item {
                                Layout.preferredWidth: 18
                                Layout.preferredHeight: 18
                                Icon {
                                    anchors.centerIn: parent
                                    visible: entry.modelData.selected
                                    symbol: "checkmark.circle.fill"
                                    size: 18
                                    color: Theme.accent
                                }
                                Rectangle {
                                    anchors.fill: parent
                                    visible: !entry.modelData.selected
                                    radius: 9
                                    color: "transparent"
                                    border.width: 1.5
                                    border.color: Theme.tint(Theme.secondary, 0.3)
                                }
                            }
                        }
                    }
                    Rectangle {
                        Layout.fillWidth: true
                        Layout.leftMargin: 82
                        implicitHeight: 1
                        visible: entry.index < step.model.hotkeys.length - 1
                        color: Theme.tint(Theme.primary, 0.12)
                    }
                }
            }
        }
    }

    Rectangle {
        Layout.fillWidth: true
        implicitHeight: testBox.implicitHeight
        radius: 12
        color: Theme.tint(Theme.primary, 0.05)
        clip: true

        ColumnLayout {
            id: testBox
            anchors.left: parent.left
            anchors.right: parent.right
            spacing: 0

            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 14
                Layout.rightMargin: 14
                Layout.topMargin: 6
                Layout.bottomMargin: 6
                PlainLabel {
                    text: step.model.language.title
                    font.pointSize: Theme.callout
                    color: Theme.secondary
                    Accessible.ignored: true
                }
                Item { Layout.fillWidth: true }
                LanguageMenu {
                    entries: step.model.language.entries
                    currentIndex: step.model.language.currentIndex
                    Accessible.name: step.model.language.title
                    onPicked: index => step.model.language.select(index)
                }
            }
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: 1
                color: Theme.tint(Theme.primary, 0.12)
            }
            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 14
                Layout.rightMargin: 14
                Layout.topMargin: 8
                Layout.bottomMargin: 8
                spacing: 12

                Item {
                    Layout.preferredWidth: 36
                    Layout.preferredHeight: 36
                    Rectangle {
                        id: pulse
                        anchors.fill: parent
                        radius: 18
                        color: step.pressed ? Theme.tint(Theme.accent, 0.15) : "transparent"
                        SequentialAnimation on scale {
                            running: step.pressed
                            loops: Animation.Infinite
                            onRunningChanged: if (!running) pulse.scale = 1
                            NumberAnimation { from: 1; to: 1.2; duration: 600; easing.type: Easing.InOutQuad }
                            NumberAnimation { from: 1.2; to: 1; duration: 600; easing.type: Easing.InOutQuad }
                        }
                    }
                    Icon {
                        anchors.centerIn: parent
                        symbol: step.model.testSymbol
                        size: 20
                        color: step.model.testState === OnboardingHotkeyViewModel.Pressed ? Theme.accent
                             : step.model.testState === OnboardingHotkeyViewModel.Result ? Theme.green
                             : step.model.testState === OnboardingHotkeyViewModel.Transcribing ? Theme.secondary
                             : Theme.tint(Theme.secondary, 0.4)
                    }
                }
                PlainLabel {
                    Layout.fillWidth: true
                    text: step.model.statusText
                    wrapMode: Text.WordWrap
                    maximumLineCount: 3
                    elide: Text.ElideRight
                    font.pointSize: Theme.callout
                    color: step.model.testState === OnboardingHotkeyViewModel.Pressed ? Theme.accent
                         : step.model.testState === OnboardingHotkeyViewModel.Result ? Theme.primary
                         : Theme.secondary
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
        }
    }

    Button {
        Layout.alignment: Qt.AlignHCenter
        highlighted: true
        padding: 10
        leftPadding: 24
        rightPadding: 24
        text: Mnemonic.literal(step.model.getStartedTitle)
        Accessible.name: step.model.getStartedTitle
        Accessible.onPressAction: clicked()
        onClicked: step.getStarted()
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vesk

// The language and the engine of one transcription, then "Transcribe" (Return) or "Cancel"
// (Escape, which the enclosing sheet handles).
ColumnLayout {
    id: dialog
    required property TranscribeDialogViewModel model

    width: 440
    spacing: 20

    PlainLabel {
        Layout.topMargin: 20
        Layout.leftMargin: 20
        text: dialog.model.title
        font.pointSize: Theme.headline
        font.bold: true
    }

    ColumnLayout {
        Layout.leftMargin: 20
        Layout.rightMargin: 20
        spacing: 6
        PlainLabel {
            text: dialog.model.languageTitle
            font.pointSize: Theme.callout
            font.weight: Font.DemiBold
        }
        LanguageMenu {
            entries: dialog.model.languageEntries
            currentIndex: dialog.model.languageIndex
            Accessible.name: dialog.model.languageTitle
            onPicked: index => dialog.model.selectLanguage(index)
        }
        PlainLabel {
            Layout.fillWidth: true
            Layout.preferredWidth: 400
            text: dialog.model.languageCaption
            font.pointSize: Theme.callout
            color: Theme.secondary
            wrapMode: Text.Wrap
        }
    }

    ColumnLayout {
        Layout.leftMargin: 20
        Layout.rightMargin: 20
        spacing: 6
        PlainLabel {
            text: dialog.model.methodTitle
            font.pointSize: Theme.callout
            font.weight: Font.DemiBold
        }
        RowLayout {
            spacing: 8
            // A segmented control: two exclusive buttons side by side.
            Row {
                spacing: 0
                Repeater {
                    model: [{ cloud: false, text: dialog.model.localTitle },
                            { cloud: true, text: dialog.model.cloudTitle }]
                    // The dialog's engine is the state: a click on the other segment asks for
                    // it, and the chosen one, exclusive, cannot be clicked off.
                    delegate: Button {
                        required property var modelData
                        text: Mnemonic.literal(modelData.text)
                        checkable: true
                        checked: dialog.model.cloudSelected === modelData.cloud
                        autoExclusive: true
                        highlighted: checked
                        Accessible.onPressAction: dialog.model.selectCloud(modelData.cloud)
                        Accessible.onToggleAction: dialog.model.selectCloud(modelData.cloud)
                        onClicked: dialog.model.selectCloud(modelData.cloud)
                    }
                }
            }
            PlainLabel {
                visible: dialog.model.cloudSelected
                text: dialog.model.cloudRemainingText
                font.pointSize: Theme.callout
                font.family: Theme.digitsFamily
                color: Theme.secondary
            }
            Item { Layout.fillWidth: true }
        }
        PlainLabel {
            Layout.fillWidth: true
            Layout.preferredWidth: 400
            text: dialog.model.methodCaption
            font.pointSize: Theme.callout
            color: dialog.model.methodCaptionIsWarning ? Theme.orange : Theme.secondary
            wrapMode: Text.Wrap
        }
    }

    RowLayout {
        Layout.leftMargin: 20
        Layout.rightMargin: 20
        Layout.bottomMargin: 20
        spacing: 8
        Item { Layout.fillWidth: true }
        Button {
            text: Mnemonic.literal(dialog.model.cancelTitle)
            onClicked: dialog.model.cancel()
            Accessible.onPressAction: dialog.model.cancel()
        }
        Button {
            text: Mnemonic.literal(dialog.model.confirmTitle)
            highlighted: true
            enabled: dialog.model.confirmEnabled
            onClicked: dialog.model.confirm()
            Accessible.onPressAction: if (enabled) dialog.model.confirm()
        }
    }

    Shortcut {
        sequences: ["Return", "Enter"]
        onActivated: dialog.model.confirm()
    }
}

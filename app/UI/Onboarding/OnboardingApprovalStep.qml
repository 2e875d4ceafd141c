import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vesk

// Waiting for the account's manual approval, with the mail to support.
ColumnLayout {
    id: step
    required property OnboardingAccountViewModel model

    spacing: 28

    ColumnLayout {
        Layout.fillWidth: true
        // Children that do not fill would otherwise cap its width and pull them off centre.
        Layout.maximumWidth: Number.POSITIVE_INFINITY
        spacing: 12
        Icon {
            Layout.alignment: Qt.AlignHCenter
            symbol: "clock.badge.questionmark"
            size: 56
            color: Theme.accent
        }
        PlainLabel {
            Layout.alignment: Qt.AlignHCenter
            text: step.model.approvalTitle
            font.pointSize: Theme.largeTitle
            font.bold: true
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        PlainLabel {
            Layout.fillWidth: true
            visible: step.model.approvalEmail !== ""
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideMiddle
            text: step.model.approvalEmail
            font.pointSize: Theme.callout
            font.weight: Font.Medium
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        PlainLabel {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: step.model.approvalMessage
            font.pointSize: Theme.callout
            color: Theme.secondary
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Button {
            Layout.alignment: Qt.AlignHCenter
            flat: true
            text: Mnemonic.literal(step.model.requestAccessTitle)
            font.pointSize: Theme.callout
            font.underline: hovered
            palette.buttonText: Theme.accent
            Accessible.name: step.model.requestAccessTitle
            Accessible.onPressAction: clicked()
            onClicked: step.model.requestAccess()
        }
    }

    ColumnLayout {
        Layout.alignment: Qt.AlignHCenter
        Layout.preferredWidth: 340
        Layout.maximumWidth: 340
        spacing: 10

        PlainLabel {
            Layout.fillWidth: true
            visible: step.model.approvalError !== ""
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: step.model.approvalError
            font.pointSize: Theme.caption
            color: Theme.orange
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        BusyButton {
            Layout.fillWidth: true
            highlighted: true
            padding: 10
            text: Mnemonic.literal(step.model.checkAgainTitle)
            busy: step.model.approvalChecking
            enabled: !step.model.approvalChecking
            onClicked: step.model.checkApproval()
        }
        Button {
            Layout.alignment: Qt.AlignHCenter
            flat: true
            text: Mnemonic.literal(step.model.signOutTitle)
            font.pointSize: Theme.callout
            palette.buttonText: Theme.secondary
            Accessible.name: step.model.signOutTitle
            Accessible.onPressAction: clicked()
            onClicked: step.model.signOut()
        }
    }
}

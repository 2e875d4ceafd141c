import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vesk

// Waiting for the e-mail address's verification, with the resend and its cool-down; or, when
// the account could not be looked at, saying so with "Check again".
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
            symbol: step.model.verifySymbol
            size: 56
            color: step.model.accountUnchecked ? Theme.orange : Theme.accent
        }
        PlainLabel {
            Layout.alignment: Qt.AlignHCenter
            text: step.model.verifyTitle
            font.pointSize: Theme.largeTitle
            font.bold: true
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        // The one styled text: fixed markup around the address, which the view model escapes.
        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            textFormat: Text.StyledText
            text: step.model.verifyMessage
            font.pointSize: Theme.callout
            color: Theme.secondary
            Accessible.role: Accessible.StaticText
            Accessible.name: text.replace(/<[^>]*>/g, " ")
        }
    }

    ColumnLayout {
        Layout.alignment: Qt.AlignHCenter
        Layout.preferredWidth: 340
        Layout.maximumWidth: 340
        spacing: 10

        PlainLabel {
            Layout.fillWidth: true
            visible: step.model.verifyError !== ""
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: step.model.verifyError
            font.pointSize: Theme.caption
            color: Theme.orange
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        BusyButton {
            Layout.fillWidth: true
            highlighted: true
            padding: 10
            text: Mnemonic.literal(step.model.verifiedTitle)
            busy: step.model.verifyChecking
            enabled: !step.model.verifyChecking
            onClicked: step.model.checkVerification()
        }
        // Nothing to resend while it is unknown whether the address is verified.
        Item {
            Layout.alignment: Qt.AlignHCenter
            visible: !step.model.accountUnchecked
            implicitWidth: Math.max(resendButton.implicitWidth, countdown.implicitWidth)
            implicitHeight: resendButton.implicitHeight
            BusyButton {
                id: resendButton
                anchors.centerIn: parent
                visible: step.model.resendSecondsLeft === 0
                flat: true
                indicatorSize: 12
                text: Mnemonic.literal(step.model.resendTitle)
                font.pointSize: Theme.caption
                palette.buttonText: Theme.secondary
                busy: step.model.resendLoading
                enabled: !step.model.resendLoading
                onClicked: step.model.resend()
            }
            PlainLabel {
                id: countdown
                anchors.centerIn: parent
                visible: step.model.resendSecondsLeft > 0
                text: step.model.resendCountdownText
                font.pointSize: Theme.caption
                color: Theme.tertiary
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
        Button {
            Layout.alignment: Qt.AlignHCenter
            flat: true
            text: Mnemonic.literal(step.model.wrongEmailTitle)
            font.pointSize: Theme.caption
            palette.buttonText: Theme.secondary
            Accessible.name: step.model.wrongEmailTitle
            Accessible.onPressAction: clicked()
            onClicked: step.model.useAnotherEmail()
        }
    }
}

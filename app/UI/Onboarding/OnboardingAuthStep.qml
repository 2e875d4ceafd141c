import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vesk

// Signing in or creating an account, with the password-reset request.
ColumnLayout {
    id: step
    required property OnboardingAccountViewModel model
    readonly property bool signingIn: model.form.authMode === SignInForm.SignIn

    spacing: 28

    ColumnLayout {
        Layout.fillWidth: true
        // Children that do not fill would otherwise cap its width and pull them off centre.
        Layout.maximumWidth: Number.POSITIVE_INFINITY
        spacing: 10
        Image {
            Layout.alignment: Qt.AlignHCenter
            source: "qrc:/Vesk/UI/icons/vesk.svg"
            sourceSize.width: 72
            sourceSize.height: 72
            Accessible.ignored: true
        }
        PlainLabel {
            Layout.alignment: Qt.AlignHCenter
            text: step.model.productName
            font.pointSize: Theme.largeTitle
            font.bold: true
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        PlainLabel {
            Layout.alignment: Qt.AlignHCenter
            text: step.model.authSubtitle
            font.pointSize: Theme.callout
            color: Theme.secondary
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }

    ColumnLayout {
        Layout.alignment: Qt.AlignHCenter
        Layout.preferredWidth: 340
        Layout.maximumWidth: 340
        spacing: 14

        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 6
            Button {
                flat: true
                text: Mnemonic.literal(step.model.form.signInTitle)
                font.pointSize: Theme.callout
                font.weight: step.signingIn ? Font.DemiBold : Font.Normal
                palette.buttonText: step.signingIn ? Theme.primary : Theme.secondary
                Accessible.name: step.model.form.signInModeName
                Accessible.onPressAction: clicked()
                onClicked: step.model.form.authMode = SignInForm.SignIn
            }
            PlainLabel {
                text: "\u00b7"
                font.pointSize: Theme.callout
                color: Theme.tertiary
                Accessible.ignored: true
            }
            Button {
                flat: true
                text: Mnemonic.literal(step.model.form.createAccountTitle)
                font.pointSize: Theme.callout
                font.weight: step.signingIn ? Font.Normal : Font.DemiBold
                palette.buttonText: step.signingIn ? Theme.secondary : Theme.primary
                Accessible.name: step.model.form.createAccountModeName
                Accessible.onPressAction: clicked()
                onClicked: step.model.form.authMode = SignInForm.Register
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 8
            PlainTextField {
                id: emailField
                Layout.fillWidth: true
                placeholder: step.model.form.emailPlaceholder
                text: step.model.form.authEmail
                inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                Accessible.name: step.model.form.emailPlaceholder
                onTextEdited: step.model.form.authEmail = text
            }
            PasswordField {
                Layout.fillWidth: true
                placeholder: step.model.form.passwordPlaceholder
                text: step.model.form.authPassword
                onTextEdited: step.model.form.authPassword = text
                onAccepted: step.model.form.submit()
            }
        }

        PlainLabel {
            Layout.fillWidth: true
            visible: step.model.form.authError !== ""
            text: step.model.form.authError
            wrapMode: Text.WordWrap
            font.pointSize: Theme.caption
            color: Theme.red
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        BusyButton {
            Layout.fillWidth: true
            highlighted: true
            padding: 10
            text: Mnemonic.literal(step.model.form.submitTitle)
            busy: step.model.form.authLoading
            enabled: step.model.form.submitEnabled
            onClicked: step.model.form.submit()
        }

        Item {
            Layout.alignment: Qt.AlignHCenter
            visible: step.model.form.forgotRowVisible
            implicitWidth: step.model.form.forgotSent ? sentLabel.implicitWidth : forgotButton.implicitWidth
            implicitHeight: forgotButton.implicitHeight
            PlainLabel {
                id: sentLabel
                anchors.centerIn: parent
                visible: step.model.form.forgotSent
                text: step.model.form.forgotSentText
                font.pointSize: Theme.caption
                color: Theme.secondary
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Button {
                id: forgotButton
                anchors.centerIn: parent
                visible: !step.model.form.forgotSent
                flat: true
                text: Mnemonic.literal(step.model.form.forgotTitle)
                font.pointSize: Theme.caption
                palette.buttonText: Theme.secondary
                enabled: step.model.form.forgotEnabled
                Accessible.name: step.model.form.forgotTitle
                Accessible.onPressAction: if (enabled) clicked()
                onClicked: step.model.form.sendForgotPassword()
            }
        }
    }

    Component.onCompleted: emailField.forceActiveFocus()
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vesk

// Signing in or creating an account, with the password-reset request.
ColumnLayout {
    id: step
    required property OnboardingAccountViewModel model
    readonly property bool signingIn: model.authMode === OnboardingAccountViewModel.SignIn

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
                text: step.model.signInModeTitle
                font.pointSize: Theme.callout
                font.weight: step.signingIn ? Font.DemiBold : Font.Normal
                palette.buttonText: step.signingIn ? Theme.primary : Theme.secondary
                Accessible.name: step.model.signInModeName
                Accessible.onPressAction: clicked()
                onClicked: step.model.authMode = OnboardingAccountViewModel.SignIn
            }
            PlainLabel {
                text: "\u00b7"
                font.pointSize: Theme.callout
                color: Theme.tertiary
                Accessible.ignored: true
            }
            Button {
                flat: true
                text: step.model.registerModeTitle
                font.pointSize: Theme.callout
                font.weight: step.signingIn ? Font.Normal : Font.DemiBold
                palette.buttonText: step.signingIn ? Theme.secondary : Theme.primary
                Accessible.name: step.model.registerModeName
                Accessible.onPressAction: clicked()
                onClicked: step.model.authMode = OnboardingAccountViewModel.Register
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 8
            TextField {
                id: emailField
                Layout.fillWidth: true
                placeholderText: step.model.emailPlaceholder
                text: step.model.authEmail
                inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                Accessible.name: step.model.emailPlaceholder
                onTextEdited: step.model.authEmail = text
            }
            TextField {
                Layout.fillWidth: true
                placeholderText: step.model.passwordPlaceholder
                text: step.model.authPassword
                echoMode: TextInput.Password
                inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
                Accessible.name: step.model.passwordPlaceholder
                onTextEdited: step.model.authPassword = text
                onAccepted: step.model.returnPressed()
            }
        }

        PlainLabel {
            Layout.fillWidth: true
            visible: step.model.authError !== ""
            text: step.model.authError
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
            text: step.model.submitTitle
            busy: step.model.authLoading
            enabled: step.model.submitEnabled
            onClicked: step.model.submit()
        }

        Item {
            Layout.alignment: Qt.AlignHCenter
            visible: step.model.forgotRowVisible
            implicitWidth: step.model.forgotSent ? sentLabel.implicitWidth : forgotButton.implicitWidth
            implicitHeight: forgotButton.implicitHeight
            PlainLabel {
                id: sentLabel
                anchors.centerIn: parent
                visible: step.model.forgotSent
                text: step.model.forgotSentText
                font.pointSize: Theme.caption
                color: Theme.secondary
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Button {
                id: forgotButton
                anchors.centerIn: parent
                visible: !step.model.forgotSent
                flat: true
                text: step.model.forgotTitle
                font.pointSize: Theme.caption
                palette.buttonText: Theme.secondary
                enabled: step.model.forgotEnabled
                Accessible.name: text
                Accessible.onPressAction: if (enabled) clicked()
                onClicked: step.model.sendForgotPassword()
            }
        }
    }

    Component.onCompleted: emailField.forceActiveFocus()
}

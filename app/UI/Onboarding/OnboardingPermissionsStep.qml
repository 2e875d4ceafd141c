import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vesk

// The first onboarding step: the three grants, "Continue", and the relaunch after an
// accessibility request.
ColumnLayout {
    id: step
    required property OnboardingViewModel model

    spacing: 32

    StepHeader {
        Layout.fillWidth: true
        title: step.model.welcomeTitle
        subtitle: step.model.welcomeSubtitle
    }

    Rectangle {
        Layout.fillWidth: true
        implicitHeight: rows.implicitHeight
        radius: 12
        color: Theme.tint(Theme.primary, 0.05)

        ColumnLayout {
            id: rows
            anchors.left: parent.left
            anchors.right: parent.right
            spacing: 0
            PermissionRow { Layout.fillWidth: true; model: step.model.microphone }
            Rectangle { Layout.fillWidth: true; Layout.leftMargin: 52; implicitHeight: 1; color: Theme.tint(Theme.primary, 0.12) }
            PermissionRow { Layout.fillWidth: true; model: step.model.screen }
            Rectangle { Layout.fillWidth: true; Layout.leftMargin: 52; implicitHeight: 1; color: Theme.tint(Theme.primary, 0.12) }
            PermissionRow { Layout.fillWidth: true; model: step.model.accessibility }
        }
    }

    ColumnLayout {
        Layout.fillWidth: true
        // Children that do not fill would otherwise cap its width and pull them off centre.
        Layout.maximumWidth: Number.POSITIVE_INFINITY
        spacing: 10

        BusyButton {
            Layout.alignment: Qt.AlignHCenter
            highlighted: true
            padding: 10
            leftPadding: 24
            rightPadding: 24
            text: Mnemonic.literal(step.model.continueTitle)
            busy: step.model.continueChecking
            enabled: !step.model.continueChecking
            onClicked: step.model.continueFromPermissions()
        }
        Button {
            Layout.alignment: Qt.AlignHCenter
            visible: step.model.relaunchVisible
            flat: true
            text: Mnemonic.literal(step.model.relaunchTitle)
            font.pointSize: Theme.callout
            palette.buttonText: Theme.secondary
            Accessible.name: step.model.relaunchTitle
            Accessible.onPressAction: clicked()
            onClicked: step.model.relaunch()
        }
    }
}

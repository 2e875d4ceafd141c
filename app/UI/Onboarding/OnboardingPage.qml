import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vesk

// The first-run screen: the current step in the middle, a dot for each step below.
Page {
    id: page
    required property OnboardingViewModel model

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Item { Layout.fillHeight: true; Layout.minimumHeight: 24 }

        Loader {
            id: content
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: Math.min(480, page.width - 64)
            // The raw value of a step is its place in this list.
            sourceComponent: [permissionsStep, authStep, verifyStep, approvalStep, hotkeyStep][page.model.stepIndex]
            onLoaded: fadeIn.restart()
            NumberAnimation {
                id: fadeIn
                target: content
                property: "opacity"
                from: 0
                to: 1
                duration: 200
                easing.type: Easing.InOutQuad
            }
        }

        Item { Layout.fillHeight: true; Layout.minimumHeight: 24 }

        Row {
            Layout.alignment: Qt.AlignHCenter
            Layout.bottomMargin: 28
            spacing: 8
            Accessible.ignored: true
            Repeater {
                model: page.model.stepDots
                Rectangle {
                    required property bool modelData
                    width: 7
                    height: 7
                    radius: 3.5
                    color: modelData ? Theme.accent : Theme.tint(Theme.secondary, 0.3)
                }
            }
        }
    }

    Component {
        id: permissionsStep
        OnboardingPermissionsStep { model: page.model }
    }
    Component {
        id: authStep
        OnboardingAuthStep { model: page.model.account }
    }
    Component {
        id: verifyStep
        OnboardingVerifyStep { model: page.model.account }
    }
    Component {
        id: approvalStep
        OnboardingApprovalStep { model: page.model.account }
    }
    Component {
        id: hotkeyStep
        OnboardingHotkeyStep {
            model: page.model.hotkey
            onGetStarted: page.model.getStarted()
        }
    }

    Component.onCompleted: model.appeared()
}

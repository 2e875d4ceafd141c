import QtQuick
import QtQuick.Controls
import Vesk

ApplicationWindow {
    id: window

    required property RootGateViewModel rootGate
    required property OnboardingViewModel onboarding
    required property PermissionsGateViewModel permissionsGate
    required property MainWindowViewModel mainWindow
    required property AppMenuViewModel menu
    required property UpdaterViewModel updater

    readonly property bool showsMainWindow: rootGate.branch === RootGateViewModel.MainWindow
    readonly property size contentSize: rootGate.branch === RootGateViewModel.Onboarding ? Qt.size(560, 640)
                                      : rootGate.branch === RootGateViewModel.PermissionsGate ? Qt.size(520, 460)
                                      : Qt.size(720, 640)
    readonly property int chromeHeight: menuBar ? menuBar.implicitHeight : 0

    title: "Vesk"
    visible: true
    width: contentSize.width
    height: contentSize.height + chromeHeight
    minimumWidth: showsMainWindow ? 660 : contentSize.width
    minimumHeight: (showsMainWindow ? 560 : contentSize.height) + chromeHeight
    maximumWidth: showsMainWindow ? 16777215 : contentSize.width
    maximumHeight: showsMainWindow ? 16777215 : contentSize.height + chromeHeight

    onContentSizeChanged: {
        width = contentSize.width
        height = contentSize.height + chromeHeight
    }

    menuBar: MenuBar {
        Menu {
            title: Mnemonic.literal(window.menu.applicationMenuTitle)
            Action {
                text: Mnemonic.literal(window.menu.checkForUpdatesTitle)
                enabled: window.menu.canCheckForUpdates
                onTriggered: window.menu.checkForUpdates()
            }
            MenuSeparator {}
            Action {
                text: Mnemonic.literal(window.menu.quitTitle)
                shortcut: StandardKey.Quit
                onTriggered: window.menu.quit()
            }
        }
        Menu {
            title: Mnemonic.literal(window.menu.fileMenuTitle)
            Action {
                text: Mnemonic.literal(window.menu.importTitle)
                shortcut: window.menu.importShortcut
                onTriggered: window.menu.importForTranscription()
            }
        }
    }

    Loader {
        anchors.fill: parent
        sourceComponent: window.rootGate.branch === RootGateViewModel.Onboarding ? onboardingPage
                       : window.rootGate.branch === RootGateViewModel.PermissionsGate ? permissionsGatePage
                       : mainWindowPage
        // Every attached tooltip of the window is one shared instance, whose text the style
        // would guess the format of; help texts quote names, so it shows them as they stand.
        Component.onCompleted: ToolTip.toolTip.contentItem.textFormat = Text.PlainText
    }

    Component {
        id: onboardingPage
        OnboardingPage { model: window.onboarding }
    }
    Component {
        id: permissionsGatePage
        PermissionsGatePage { model: window.permissionsGate }
    }
    Component {
        id: mainWindowPage
        MainWindowPage { model: window.mainWindow }
    }

    PlainDialog {
        id: updateResult
        anchors.centerIn: parent
        modal: true
        padding: 16
        title: window.menu.checkForUpdatesTitle
        PlainLabel { text: window.updater.checkResult }
        footer: DialogButtonBox {
            Button {
                text: Mnemonic.literal(window.menu.downloadTitle)
                visible: window.updater.hasDownload
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
                onClicked: window.updater.openDownload()
            }
            Button {
                text: Mnemonic.literal(window.menu.closeTitle)
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
        }
    }

    Connections {
        target: window.updater
        function onCheckResultChanged() { updateResult.open() }
    }

    // The grants were read moments ago, when the services were built.
    Component.onCompleted: updater.checkInBackground()
}

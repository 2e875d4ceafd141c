import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vesk

// One permission: symbol, title and description, and its status area.
Item {
    id: row
    required property PermissionRowViewModel model
    readonly property color grantedColor: Theme.green

    implicitHeight: layout.implicitHeight + 28

    RowLayout {
        id: layout
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.topMargin: 14
        anchors.bottomMargin: 14
        spacing: 16

        Item {
            Layout.preferredWidth: 28
            Layout.preferredHeight: 28
            Icon {
                anchors.centerIn: parent
                size: 24
                source: row.model.iconSource
                color: row.model.granted ? row.grantedColor : Theme.secondary
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            PlainLabel {
                Layout.fillWidth: true
                text: row.model.title
                font.pointSize: Theme.body
                font.weight: Font.Medium
            }
            PlainLabel {
                Layout.fillWidth: true
                text: row.model.description
                wrapMode: Text.WordWrap
                font.pointSize: Theme.callout
                color: Theme.secondary
            }
        }
        Item {
            Layout.minimumWidth: 110
            Layout.preferredWidth: Math.max(110, statusButton.implicitWidth)
            Layout.preferredHeight: statusButton.implicitHeight
            Button {
                id: statusButton
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                visible: row.model.statusArea !== PermissionRowViewModel.GrantedMark
                readonly property string title: row.model.statusArea === PermissionRowViewModel.GrantButton
                                                ? row.model.grantLabel : row.model.openSettingsLabel
                text: Mnemonic.literal(title)
                Accessible.name: title
                // Qt 6.4 lists the press action of controls but does not act on it.
                Accessible.onPressAction: clicked()
                onClicked: row.model.statusArea === PermissionRowViewModel.GrantButton ? row.model.grant()
                                                                                      : row.model.openSettings()
            }
            Icon {
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                visible: row.model.statusArea === PermissionRowViewModel.GrantedMark
                size: 24
                source: row.model.grantedIconSource
                color: row.grantedColor
            }
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vesk

Page {
    id: page
    required property PermissionsGateViewModel model

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(480, page.width - 64)
        spacing: 32

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 8
            Icon {
                Layout.alignment: Qt.AlignHCenter
                size: 40
                source: page.model.headerIconSource
                color: page.palette.placeholderText
            }
            PlainLabel {
                Layout.alignment: Qt.AlignHCenter
                text: page.model.title
                font.pixelSize: 26
                font.bold: true
            }
            PlainLabel {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: page.model.subtitle
                color: page.palette.placeholderText
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: rows.implicitHeight
            radius: 12
            color: Qt.rgba(0.5, 0.5, 0.5, 0.1)

            ColumnLayout {
                id: rows
                anchors.left: parent.left
                anchors.right: parent.right
                spacing: 0
                PermissionRow { Layout.fillWidth: true; model: page.model.microphone }
                Rectangle { Layout.fillWidth: true; Layout.leftMargin: 52; implicitHeight: 1; color: Qt.rgba(0.5, 0.5, 0.5, 0.3) }
                PermissionRow { Layout.fillWidth: true; model: page.model.screen }
                Rectangle { Layout.fillWidth: true; Layout.leftMargin: 52; implicitHeight: 1; color: Qt.rgba(0.5, 0.5, 0.5, 0.3) }
                PermissionRow { Layout.fillWidth: true; model: page.model.accessibility }
            }
        }

        Button {
            Layout.alignment: Qt.AlignHCenter
            visible: page.model.needsRestart
            highlighted: true
            text: Mnemonic.literal(page.model.restartTitle)
            onClicked: page.model.restart()
            Accessible.onPressAction: page.model.restart()
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vesk

Page {
    id: page
    required property OnboardingViewModel model

    ColumnLayout {
        anchors.centerIn: parent
        spacing: 24

        Image {
            Layout.alignment: Qt.AlignHCenter
            source: "../icons/vesk.svg"
            sourceSize.width: 96
            sourceSize.height: 96
        }
        Label {
            Layout.alignment: Qt.AlignHCenter
            text: page.model.productName
            font.pixelSize: 34
            font.bold: true
        }
        Button {
            Layout.alignment: Qt.AlignHCenter
            text: page.model.getStartedTitle
            highlighted: true
            onClicked: page.model.getStarted()
        }
    }
}

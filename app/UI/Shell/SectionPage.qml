import QtQuick
import QtQuick.Controls
import Vesk

// The page of a section whose screen is not built yet: its title only.
Page {
    id: page
    required property string sectionTitle

    PlainLabel {
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.margins: 24
        text: page.sectionTitle
        font.pixelSize: 26
        font.bold: true
    }
}

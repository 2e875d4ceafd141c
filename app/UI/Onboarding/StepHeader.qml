import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vesk

// The title and subtitle of an onboarding step, centred.
ColumnLayout {
    id: header
    required property string title
    required property string subtitle

    spacing: 8

    PlainLabel {
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        text: header.title
        font.pointSize: Theme.largeTitle
        font.bold: true
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    PlainLabel {
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        text: header.subtitle
        font.pointSize: Theme.body
        color: Theme.secondary
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vesk

// A short title in front of a level bar ("Mic", "System").
RowLayout {
    property alias title: label.text
    property alias level: bar.level

    spacing: 8
    PlainLabel {
        id: label
        Layout.preferredWidth: 50
        horizontalAlignment: Text.AlignRight
        font.pointSize: Theme.caption
        color: Theme.secondary
    }
    LevelBar {
        id: bar
        title: label.text
        Layout.fillWidth: true
        Layout.preferredHeight: 6
    }
}

import QtQuick
import QtQuick.Layouts
import Vesk

// The box of a settings group: its rows stacked without spacing on a faint rounded fill.
Rectangle {
    default property alias rows: column.data

    Layout.fillWidth: true
    implicitHeight: column.implicitHeight
    radius: 8
    color: Theme.tint(Theme.primary, 0.05)

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        spacing: 0
    }

    // A line between two rows of the box, indented on its leading side.
    component Divider: Rectangle {
        property int indent: 12
        Layout.fillWidth: true
        Layout.leftMargin: indent
        implicitHeight: 1
        color: Theme.tint(Theme.primary, 0.1)
    }
}

import QtQuick
import QtQuick.Controls
import Vesk

// A password field that a screen reader can name. Over AT-SPI, Qt 6.4 gives a password
// TextField neither its accessible name nor its description, whatever is set: the field sits in
// a group that carries its name (the placeholder), which a screen reader speaks as the field's
// context when the focus comes into it.
Item {
    id: group
    property alias placeholder: field.placeholder
    property alias text: field.text
    property alias font: field.font
    signal textEdited()
    signal accepted()

    implicitWidth: field.implicitWidth
    implicitHeight: field.implicitHeight
    Accessible.role: Accessible.Grouping
    Accessible.name: placeholder

    PlainTextField {
        id: field
        anchors.fill: parent
        echoMode: TextInput.Password
        inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
        onTextEdited: group.textEdited()
        onAccepted: group.accepted()
    }
}

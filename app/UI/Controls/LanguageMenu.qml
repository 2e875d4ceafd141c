import QtQuick
import QtQuick.Controls
import Vesk

// A menu of languages: `entries` ("code", "text") with the chosen one at `currentIndex`
// (-1: none of them). The owner writes the choice through `picked`.
PlainComboBox {
    id: menu
    required property var entries
    signal picked(int index)

    model: entries
    textRole: "text"
    valueRole: "code"
    displayText: currentIndex >= 0 ? currentText : ""
    Accessible.name: qsTr("Language")
    onActivated: index => menu.picked(index)
}

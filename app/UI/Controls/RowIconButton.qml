import QtQuick
import QtQuick.Controls
import Vesk

// A plain icon button: the symbol only, its help text as tooltip and, unless a `name` says
// which row it acts on, as accessible name.
ToolButton {
    id: button
    required property string symbol
    required property string help
    property string name: help
    property color tint: Theme.primary
    property int symbolSize: 20

    display: AbstractButton.IconOnly
    text: Mnemonic.literal(name)
    icon.source: "qrc:/Vesk/UI/icons/" + symbol + ".svg"
    icon.width: symbolSize
    icon.height: symbolSize
    icon.color: enabled ? tint : Theme.tertiary
    Accessible.name: name
    // Qt 6.4 lists the press action of controls but does not act on it.
    Accessible.onPressAction: if (enabled) clicked()
    ToolTip.visible: hovered && help !== ""
    ToolTip.delay: Qt.styleHints.mousePressAndHoldInterval
    ToolTip.text: help
}

import QtQuick
import Vesk

// One audio level as a horizontal bar; its height is the container's. A screen reader reads
// it as a progress bar named `title`, the filled share as its description (Qt 6.4 gives a
// progress bar no value of its own).
//
// The fill steps to each level as its owner publishes it, in whole pixels and without an
// animation: an animation would have the window drawn at the screen's frame rate for as long
// as a recording runs, and a level that moves the fill by less than a pixel draws nothing.
Item {
    id: bar
    property real level: 0
    property string title
    readonly property real value: ControlRules.levelFraction(level)

    implicitHeight: 6
    Accessible.role: Accessible.ProgressBar
    Accessible.name: title
    Accessible.description: ControlRules.levelText(level)

    Rectangle {
        anchors.fill: parent
        radius: 3
        color: Theme.tint(Theme.secondary, 0.2)
    }
    Rectangle {
        height: parent.height
        width: Math.round(bar.value * bar.width)
        radius: 3
        // The gradient spans the fill itself: a short fill still runs from green to red.
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0.0; color: Theme.green }
            GradientStop { position: 0.5; color: "#F5D90A" }
            GradientStop { position: 1.0; color: Theme.red }
        }
    }
}

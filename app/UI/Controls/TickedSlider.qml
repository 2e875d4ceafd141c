import QtQuick
import QtQuick.Controls
import Vesk

// A slider with tick marks below its track; the knob rests anywhere between them. It shows
// `value` and reports each movement through `edited`, so its owner writes the value where it
// lives. The range is taken once, when the slider is made.
Slider {
    id: slider
    required property real boundValue
    required property real rangeFrom
    required property real rangeTo
    property int tickCount: 0
    signal edited(real value)

    live: true
    snapMode: Slider.NoSnap
    bottomPadding: tickCount > 0 ? 14 : padding
    onMoved: edited(value)
    onBoundValueChanged: if (ControlRules.sliderFollows(value, boundValue)) value = boundValue
    Component.onCompleted: {
        from = rangeFrom
        to = rangeTo
        value = boundValue
    }

    Repeater {
        model: slider.tickCount
        Rectangle {
            required property int index
            width: 1
            height: 4
            color: Theme.secondary
            y: slider.height - 8
            // The handle's implicit width, not the handle: reading `handle` from a binding
            // makes the style create it then, which the binding sees as a loop.
            x: slider.leftPadding + slider.implicitHandleWidth / 2
               + index * (slider.availableWidth - slider.implicitHandleWidth) / Math.max(1, slider.tickCount - 1)
        }
    }
}

import QtQuick
import QtQuick.Controls
import Vesk

// The one text field of the screens. Its placeholder may be data (an import's original file
// name), and the style draws `placeholderText` with a text element that guesses its format:
// the placeholder here is a plain label in the same place, and a screen reader hears it as the
// field's description, as it would the style's.
TextField {
    id: field
    property string placeholder

    // The field sets its description to the style's placeholder when a screen reader comes.
    Accessible.description: placeholder
    Accessible.onDescriptionChanged: if (Accessible.description !== placeholder) Accessible.description = placeholder
    onPlaceholderChanged: Accessible.description = placeholder

    PlainLabel {
        x: field.leftPadding
        y: field.topPadding
        width: field.width - field.leftPadding - field.rightPadding
        height: field.height - field.topPadding - field.bottomPadding
        text: field.placeholder
        font: field.font
        color: field.placeholderTextColor
        verticalAlignment: field.verticalAlignment
        horizontalAlignment: field.horizontalAlignment
        elide: Text.ElideRight
        visible: !field.length && !field.preeditText
        Accessible.ignored: true
    }
}

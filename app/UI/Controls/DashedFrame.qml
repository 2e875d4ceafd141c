import QtQuick

// A rounded rectangle's border drawn inside its bounds as a dashed line with butt caps.
Canvas {
    id: frame
    property real radius: 10
    property real lineWidth: 2
    // Lengths on and off, in pixels.
    property var dashes: [8, 6]
    property color strokeColor: "black"

    onStrokeColorChanged: requestPaint()
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()

    onPaint: {
        const context = getContext("2d")
        context.reset()
        const inset = lineWidth / 2
        context.lineWidth = lineWidth
        context.lineCap = "butt"
        context.lineJoin = "miter"
        context.strokeStyle = strokeColor
        // The canvas counts dashes in line widths.
        context.setLineDash(dashes.map(length => length / lineWidth))
        context.beginPath()
        context.roundedRect(inset, inset, width - lineWidth, height - lineWidth, radius - inset, radius - inset)
        context.stroke()
    }
}

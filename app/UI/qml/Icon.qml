import QtQuick
import QtQuick.Controls.impl as ControlsImpl

// A bundled monochrome symbol, drawn in `color`.
ControlsImpl.IconImage {
    property int size: 20
    sourceSize.width: size
    sourceSize.height: size
    width: size
    height: size
}

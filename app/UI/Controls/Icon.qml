import QtQuick
import QtQuick.Controls.impl as ControlsImpl

// A bundled monochrome symbol, drawn in `color`: by `symbol` ("trash") or by `source`.
ControlsImpl.IconImage {
    property string symbol
    property int size: 20
    source: symbol ? "qrc:/Vesk/UI/icons/" + symbol + ".svg" : ""
    sourceSize.width: size
    sourceSize.height: size
    width: size
    height: size
    Accessible.ignored: true
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vesk

// The one audio player control: play or pause, the position with seeking, the times.
// Its size is the frame its user gives it.
RowLayout {
    id: controls
    required property AudioPlayer player

    spacing: 8

    ToolButton {
        icon.source: "qrc:/Vesk/UI/icons/" + controls.player.playPauseSymbol + ".svg"
        icon.color: Theme.primary
        icon.width: 20
        icon.height: 20
        enabled: controls.player.hasMedia
        display: AbstractButton.IconOnly
        text: Mnemonic.literal(controls.player.playPauseName)
        Accessible.name: controls.player.playPauseName
        ToolTip.visible: hovered
        ToolTip.delay: Qt.styleHints.mousePressAndHoldInterval
        ToolTip.text: controls.player.playPauseName
        onClicked: controls.player.togglePlaying()
        Accessible.onPressAction: controls.player.togglePlaying()
    }
    PlainLabel {
        text: controls.player.positionText
        font.pointSize: Theme.caption
        font.family: Theme.digitsFamily
        color: Theme.secondary
    }
    Slider {
        Layout.fillWidth: true
        from: 0
        to: Math.max(1, controls.player.duration)
        value: controls.player.position
        enabled: controls.player.duration > 0
        Accessible.name: "Position"
        onMoved: controls.player.seek(value)
    }
    PlainLabel {
        text: controls.player.durationText
        font.pointSize: Theme.caption
        font.family: Theme.digitsFamily
        color: Theme.secondary
    }
}

pragma Singleton
import QtQuick

// The one look of every page: text sizes (point sizes, so the desktop's scale applies),
// the colours of meaning and the spacing steps. See DESIGN.md.
QtObject {
    readonly property SystemPalette palette: SystemPalette { colorGroup: SystemPalette.Active }

    readonly property int largeTitle: 26
    readonly property int title: 22
    readonly property int title2: 17
    readonly property int title3: 15
    readonly property int headline: 13
    readonly property int body: 13
    readonly property int callout: 12
    readonly property int subheadline: 11
    readonly property int footnote: 10
    readonly property int caption: 10
    // A family whose digits are of equal width, for clocks and durations (Qt 6.4 has no
    // font features).
    readonly property string digitsFamily: "monospace"

    readonly property color primary: palette.windowText
    readonly property color secondary: tint(palette.windowText, 0.55)
    readonly property color tertiary: tint(palette.windowText, 0.3)
    readonly property color accent: palette.highlight
    readonly property color red: "#E5484D"
    readonly property color orange: "#F08C00"
    readonly property color green: "#30A46C"
    readonly property color blue: "#2563EB"

    readonly property int spacing: 8
    readonly property int pageMargin: 16

    // `color` at `alpha` opacity.
    function tint(color, alpha) {
        return Qt.rgba(color.r, color.g, color.b, alpha)
    }
}

pragma Singleton
import QtQml

// Qt Quick's buttons, delegates, menu items and actions read "&x" in their text as the keyboard
// shortcut Alt+x, even on an icon-only button and while a text field has the focus. Their texts
// are titles, terms, devices and help texts, none of which names a shortcut: every control that
// reads mnemonics takes its text through `literal`, which doubles each "&" so that the control
// shows one and grabs no key. A house control that draws its own label shows `shown` of its text.
QtObject {
    /// `text` as a control's text that reads no shortcut.
    function literal(text) {
        return String(text ?? "").replace(/&/g, "&&")
    }
    /// What the style's own label draws of a control's text: "&&" as "&", a lone "&" dropped.
    function shown(text) {
        return String(text ?? "").replace(/&(.)/g, "$1")
    }
}

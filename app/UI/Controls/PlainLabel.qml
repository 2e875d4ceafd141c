import QtQuick
import QtQuick.Controls

// The one label of the screens. Almost every text here comes from outside the program's own
// strings (a recording's title, a file name, a device, a server's error), and a Label's
// default format guesses: anything that looks like markup would be drawn as rich text and an
// <img> in it fetched. Text is shown as it stands.
Label {
    textFormat: Text.PlainText
}

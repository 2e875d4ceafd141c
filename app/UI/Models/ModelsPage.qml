import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vesk

// The Models page: one card per local speech model, in catalogue order.
Page {
    id: page
    required property ModelsViewModel model

    ScrollView {
        id: scroll
        anchors.fill: parent
        contentWidth: availableWidth
        ScrollBar.vertical.policy: contentHeight > height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded

        ColumnLayout {
            width: scroll.availableWidth
            spacing: 6

            PlainLabel {
                Layout.leftMargin: 24
                Layout.topMargin: 24
                Layout.bottomMargin: 10
                text: page.model.title
                font.pointSize: Theme.largeTitle
                font.bold: true
            }

            Repeater {
                model: page.model.cards
                delegate: ModelCard {
                    required property var modelData
                    card: modelData
                    Layout.fillWidth: true
                    Layout.leftMargin: 24
                    Layout.rightMargin: 24
                }
            }

            Item { implicitHeight: 18 }
        }
    }
}

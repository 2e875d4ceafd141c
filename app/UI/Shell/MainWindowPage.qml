import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vesk

Page {
    id: page
    required property MainWindowViewModel model

    SplitView {
        anchors.fill: parent

        Pane {
            id: sidebar
            SplitView.minimumWidth: 150
            SplitView.preferredWidth: 160
            padding: 0
            background: Rectangle { color: sidebar.palette.base }

            ColumnLayout {
                anchors.fill: parent
                spacing: 0

                ListView {
                    id: sectionList
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.topMargin: 8
                    clip: true
                    model: page.model.sections
                    currentIndex: page.model.selectedIndex
                    delegate: ItemDelegate {
                        required property var modelData
                        required property int index
                        width: ListView.view.width
                        text: Mnemonic.literal(modelData.title)
                        icon.source: modelData.iconSource
                        icon.width: 18
                        icon.height: 18
                        highlighted: ListView.isCurrentItem
                        onClicked: page.model.selectedIndex = index
                        // A screen reader presses the entry as a click would.
                        Accessible.onPressAction: page.model.selectedIndex = index
                    }
                }

                Item {
                    Layout.fillWidth: true
                    Layout.leftMargin: 8
                    Layout.rightMargin: 8
                    Layout.bottomMargin: 8
                    implicitHeight: page.model.showsUpdateNotice ? notice.implicitHeight : versionLine.implicitHeight

                    PlainLabel {
                        id: versionLine
                        anchors.horizontalCenter: parent.horizontalCenter
                        visible: !page.model.showsUpdateNotice
                        text: page.model.versionText
                        font.pixelSize: 10
                        opacity: 0.5
                    }

                    AbstractButton {
                        id: notice
                        width: parent.width
                        visible: page.model.showsUpdateNotice
                        hoverEnabled: true
                        ToolTip.visible: hovered
                        ToolTip.text: page.model.updateNoticeHelp
                        onClicked: page.model.openUpdateNotice()
                        leftPadding: 10
                        rightPadding: 10
                        topPadding: 9
                        bottomPadding: 9
                        background: Rectangle {
                            radius: 10
                            color: Qt.rgba(0.5, 0.5, 0.5, 0.06)
                            border.width: 1
                            border.color: Qt.rgba(0.5, 0.5, 0.5, 0.08)
                        }
                        contentItem: RowLayout {
                            spacing: 8
                            Icon { size: 18; source: page.model.updateNoticeIconSource; color: page.palette.placeholderText }
                            ColumnLayout {
                                spacing: 1
                                Layout.fillWidth: true
                                PlainLabel {
                                    Layout.fillWidth: true
                                    text: page.model.updateNoticeTitle
                                    font.pixelSize: 12
                                    font.weight: Font.DemiBold
                                    elide: Text.ElideRight
                                }
                                PlainLabel {
                                    visible: page.model.updateNoticeVersion !== ""
                                    text: page.model.updateNoticeVersion
                                    font.pixelSize: 10
                                    color: page.palette.placeholderText
                                }
                            }
                            Icon { size: 12; source: page.model.updateNoticeArrowSource; color: page.palette.placeholderText }
                        }
                    }
                }
            }
        }

        // The page is made with its view model and never rebound: the old page goes with
        // its view model instead of seeing the next one (or none) for a moment.
        Loader {
            id: pageLoader
            SplitView.fillWidth: true

            function load() {
                if (page.model.pageKind === "recording")
                    setSource("RecordingPage.qml", { model: page.model.page })
                else if (page.model.pageKind === "profile")
                    setSource("ProfilePage.qml", { model: page.model.page })
                else if (page.model.pageKind === "aiIntegrations")
                    setSource("AIIntegrationsPage.qml", { model: page.model.page })
                else if (page.model.pageKind === "dictation")
                    setSource("DictationPage.qml", { model: page.model.page })
                else if (page.model.pageKind === "imports")
                    setSource("ImportsPage.qml", { model: page.model.page })
                else if (page.model.pageKind === "models")
                    setSource("ModelsPage.qml", { model: page.model.page })
                else if (page.model.pageKind === "settings")
                    setSource("SettingsPage.qml", { model: page.model.page })
                else
                    setSource("SectionPage.qml", { sectionTitle: page.model.pageTitle })
            }
        }
    }

    Connections {
        target: page.model
        function onPageChanged() { pageLoader.load() }
    }

    Component.onCompleted: page.model.appeared()
}

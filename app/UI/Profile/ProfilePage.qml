import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vesk

// The Profile page: the account row, the verification banner and the balances when signed
// in; the sign-in and registration form when not.
Page {
    id: page
    required property ProfileViewModel model
    readonly property color panelFill: Theme.tint(Theme.primary, 0.06)

    ScrollView {
        id: scroll
        anchors.fill: parent
        contentWidth: availableWidth
        contentHeight: column.implicitHeight + 48

        ColumnLayout {
            id: column
            x: 24
            y: 24
            width: Math.min(520, scroll.availableWidth - 48)
            spacing: 20

            PlainLabel {
                text: page.model.title
                font.pointSize: Theme.largeTitle
                font.bold: true
            }

            // Signed in: the account row.
            Rectangle {
                Layout.fillWidth: true
                visible: page.model.signedIn
                implicitHeight: accountRow.implicitHeight + 20
                radius: 10
                color: page.panelFill

                RowLayout {
                    id: accountRow
                    anchors.fill: parent
                    anchors.leftMargin: 12
                    anchors.rightMargin: 12
                    anchors.topMargin: 10
                    anchors.bottomMargin: 10
                    spacing: 10

                    Icon { symbol: "checkmark.circle.fill"; size: 20; color: Theme.green }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 1
                        PlainLabel {
                            text: page.model.signedInTitle
                            font.pointSize: Theme.callout
                            font.weight: Font.Medium
                        }
                        PlainLabel {
                            Layout.fillWidth: true
                            visible: page.model.userEmail !== ""
                            text: page.model.userEmail
                            font.pointSize: Theme.caption
                            color: Theme.secondary
                            elide: Text.ElideRight
                        }
                    }
                    Button {
                        text: Mnemonic.literal(page.model.signOutTitle)
                        Accessible.name: page.model.signOutTitle
                        Accessible.onPressAction: clicked()
                        onClicked: page.model.signOut()
                    }
                }
            }

            // Signed in, address not verified: the banner.
            Rectangle {
                Layout.fillWidth: true
                visible: page.model.signedIn && page.model.showsVerifyBanner
                implicitHeight: banner.implicitHeight + 20
                radius: 10
                color: Theme.tint(Theme.orange, 0.12)
                border.width: 1
                border.color: Theme.tint(Theme.orange, 0.3)

                ColumnLayout {
                    id: banner
                    anchors.fill: parent
                    anchors.leftMargin: 12
                    anchors.rightMargin: 12
                    anchors.topMargin: 10
                    anchors.bottomMargin: 10
                    spacing: 10

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 10
                        Icon { symbol: "envelope.badge.fill"; size: 20; color: Theme.orange }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 1
                            PlainLabel {
                                text: page.model.verifyTitle
                                font.pointSize: Theme.callout
                                font.weight: Font.Medium
                            }
                            PlainLabel {
                                Layout.fillWidth: true
                                text: page.model.verifyMessage
                                font.pointSize: Theme.caption
                                color: Theme.secondary
                                wrapMode: Text.WordWrap
                            }
                        }
                    }

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8
                        BusyButton {
                            Layout.fillWidth: true
                            text: Mnemonic.literal(page.model.recheckTitle)
                            busy: page.model.verifyChecking
                            enabled: !page.model.verifyChecking
                            palette.button: Qt.tint(page.palette.button, Theme.tint(Theme.orange, 0.25))
                            onClicked: page.model.recheckVerification()
                        }
                        BusyButton {
                            visible: page.model.resendCooldown <= 0
                            text: Mnemonic.literal(page.model.resendTitle)
                            busy: page.model.resendLoading
                            indicatorSize: 12
                            enabled: !page.model.resendLoading
                            onClicked: page.model.resendVerification()
                        }
                        PlainLabel {
                            visible: page.model.resendCooldown > 0
                            Layout.minimumWidth: 32
                            horizontalAlignment: Text.AlignHCenter
                            text: page.model.resendCountdownText
                            font.pointSize: Theme.caption
                            font.family: Theme.digitsFamily
                            color: Theme.secondary
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                    }

                    PlainLabel {
                        Layout.fillWidth: true
                        visible: page.model.resendError !== ""
                        text: page.model.resendError
                        font.pointSize: Theme.caption
                        color: Theme.red
                        wrapMode: Text.Wrap
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }
            }

            // Signed in: the balances.
            Rectangle {
                Layout.fillWidth: true
                visible: page.model.signedIn
                implicitHeight: balances.implicitHeight + 20
                radius: 10
                color: page.panelFill

                ColumnLayout {
                    id: balances
                    anchors.fill: parent
                    anchors.leftMargin: 12
                    anchors.rightMargin: 12
                    anchors.topMargin: 10
                    anchors.bottomMargin: 10
                    spacing: 10

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 10
                        Icon { symbol: "hourglass"; size: 20; color: Theme.secondary }
                        PlainLabel {
                            Layout.fillWidth: true
                            text: page.model.balanceTitle
                            font.pointSize: Theme.callout
                            font.weight: Font.Medium
                        }
                        Item {
                            implicitWidth: refreshButton.implicitWidth
                            implicitHeight: refreshButton.implicitHeight
                            BusyIndicator {
                                anchors.centerIn: parent
                                visible: page.model.accountLoading
                                running: visible
                                width: 16
                                height: 16
                                padding: 0
                            }
                            Button {
                                id: refreshButton
                                visible: !page.model.accountLoading
                                implicitWidth: implicitHeight
                                display: AbstractButton.IconOnly
                                text: Mnemonic.literal(page.model.refreshHelp)
                                icon.source: "qrc:/Vesk/UI/icons/arrow.clockwise.svg"
                                icon.width: 16
                                icon.height: 16
                                icon.color: Theme.primary
                                Accessible.name: page.model.refreshHelp
                                Accessible.onPressAction: clicked()
                                ToolTip.visible: hovered
                                ToolTip.delay: Qt.styleHints.mousePressAndHoldInterval
                                ToolTip.text: page.model.refreshHelp
                                onClicked: page.model.refreshAccount()
                            }
                        }
                    }

                    PlainLabel {
                        Layout.fillWidth: true
                        visible: page.model.balanceView === ProfileViewModel.Error
                        text: page.model.balanceError
                        font.pointSize: Theme.caption
                        color: Theme.red
                        wrapMode: Text.Wrap
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }

                    Repeater {
                        model: page.model.balanceView === ProfileViewModel.Kinds
                               ? [{ symbol: "waveform", title: page.model.dictationTitle, text: page.model.dictationBalanceText },
                                  { symbol: "doc.text", title: page.model.filesTitle, text: page.model.fileBalanceText }]
                               : []
                        delegate: RowLayout {
                            required property var modelData
                            Layout.fillWidth: true
                            spacing: 8
                            Item {
                                implicitWidth: 18
                                implicitHeight: 16
                                Icon { anchors.centerIn: parent; symbol: modelData.symbol; size: 16; color: Theme.secondary }
                            }
                            PlainLabel {
                                Layout.fillWidth: true
                                text: modelData.title
                                font.pointSize: Theme.caption
                            }
                            PlainLabel {
                                text: modelData.text
                                font.pointSize: Theme.caption
                                color: Theme.secondary
                                Accessible.role: Accessible.StaticText
                                Accessible.name: modelData.title + ": " + text
                            }
                        }
                    }

                    PlainLabel {
                        visible: page.model.balanceView === ProfileViewModel.Total
                        text: page.model.totalBalanceText
                        font.pointSize: Theme.caption
                        color: Theme.secondary
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }
            }

            // Signed out: the form.
            ColumnLayout {
                Layout.fillWidth: true
                visible: !page.model.signedIn
                spacing: 14

                RowLayout {
                    Layout.alignment: Qt.AlignHCenter
                    spacing: 6
                    Repeater {
                        model: [{ mode: SignInForm.SignIn, title: page.model.form.signInTitle,
                                  name: page.model.form.signInModeName },
                                { mode: SignInForm.Register, title: page.model.form.createAccountTitle,
                                  name: page.model.form.createAccountModeName }]
                        delegate: RowLayout {
                            required property var modelData
                            required property int index
                            spacing: 6
                            PlainLabel {
                                visible: index > 0
                                text: page.model.modeSeparator
                                font.pointSize: Theme.callout
                                color: Theme.tertiary
                                Accessible.ignored: true
                            }
                            // The two switch the form as tabs would, and say so to a screen reader.
                            TabButton {
                                id: modeButton
                                readonly property bool current: page.model.form.authMode === modelData.mode
                                text: Mnemonic.literal(modelData.title)
                                checkable: false
                                checked: current
                                padding: 4
                                font.pointSize: Theme.callout
                                font.weight: current ? Font.DemiBold : Font.Normal
                                background: Item {}
                                contentItem: PlainLabel {
                                    text: Mnemonic.shown(modeButton.text)
                                    font: modeButton.font
                                    color: modeButton.current ? Theme.primary : Theme.secondary
                                    opacity: modeButton.hovered && !modeButton.current ? 0.8 : 1
                                    Accessible.ignored: true
                                }
                                Accessible.name: modelData.name
                                Accessible.onPressAction: clicked()
                                onClicked: page.model.form.authMode = modelData.mode
                            }
                        }
                    }
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    PlainTextField {
                        Layout.fillWidth: true
                        placeholder: page.model.form.emailPlaceholder
                        text: page.model.form.authEmail
                        inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                        Accessible.name: placeholder
                        onTextEdited: page.model.form.authEmail = text
                    }
                    PasswordField {
                        Layout.fillWidth: true
                        placeholder: page.model.form.passwordPlaceholder
                        text: page.model.form.authPassword
                        onTextEdited: page.model.form.authPassword = text
                        // Return submits unless a request runs or a field is empty.
                        onAccepted: page.model.form.submit()
                    }
                }

                PlainLabel {
                    id: errorLine
                    Layout.fillWidth: true
                    visible: page.model.form.authError !== ""
                    text: page.model.form.authError
                    font.pointSize: Theme.caption
                    color: Theme.red
                    wrapMode: Text.Wrap
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    opacity: visible ? 1 : 0
                    Behavior on opacity { NumberAnimation { duration: 150; easing.type: Easing.InOutQuad } }
                }

                BusyButton {
                    Layout.fillWidth: true
                    highlighted: true
                    text: Mnemonic.literal(page.model.form.submitTitle)
                    busy: page.model.form.authLoading
                    enabled: page.model.form.submitEnabled
                    topPadding: 8
                    bottomPadding: 8
                    onClicked: page.model.form.submit()
                }

                PlainLabel {
                    Layout.alignment: Qt.AlignHCenter
                    visible: page.model.form.forgotRowVisible && page.model.form.forgotSent
                    text: page.model.form.forgotSentText
                    font.pointSize: Theme.caption
                    color: Theme.secondary
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                ToolButton {
                    Layout.alignment: Qt.AlignHCenter
                    visible: page.model.form.forgotRowVisible && !page.model.form.forgotSent
                    enabled: page.model.form.forgotEnabled
                    text: Mnemonic.literal(page.model.form.forgotTitle)
                    font.pointSize: Theme.caption
                    palette.buttonText: Theme.secondary
                    Accessible.name: page.model.form.forgotTitle
                    Accessible.onPressAction: if (enabled) clicked()
                    onClicked: page.model.form.sendForgotPassword()
                }
            }
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrix

// The status bar above every page of a connected arm: chips, the active-arm selector, the update
// and disconnect buttons. Layout and bindings only; GlobalStatusBarState decides.
Rectangle {
    id: bar

    property ControlAppShellState shell
    readonly property alias barState: status
    readonly property bool oneRow: width >= 640

    implicitHeight: content.implicitHeight + 2 * AppTheme.elementSpacing
    radius: AppTheme.cardRadius
    color: Qt.rgba(AppTheme.surface.r, AppTheme.surface.g, AppTheme.surface.b, 0.92)

    GlobalStatusBarState {
        id: status
        shell: bar.shell
        windowWidth: bar.Window.window ? bar.Window.window.width : bar.width
        onMotorTuningDialogRequested: dialogState => motorTuningDialog.createObject(bar.Overlay.overlay, {
            "dialogState": dialogState
        }).open()
    }

    Component {
        id: motorTuningDialog
        MotorTuningAdminDialog {
            onClosed: {
                // The view goes first, so that no binding of it outlives the state.
                destroy();
                dialogState.release();
            }
        }
    }

    GridLayout {
        id: content
        anchors.fill: parent
        anchors.margins: AppTheme.elementSpacing
        columns: bar.oneRow ? 2 : 1
        columnSpacing: 10 * AppTheme.wScale
        rowSpacing: 8 * AppTheme.hScale

        Flickable {
            id: chipScroller
            Layout.fillWidth: true
            Layout.preferredHeight: chipRow.implicitHeight
            contentWidth: chipRow.implicitWidth
            flickableDirection: Flickable.HorizontalFlick
            clip: true

            Row {
                id: chipRow
                spacing: 8 * AppTheme.wScale

                // What a chip reads for the moment between a shorter list and the removal of its last chips.
                readonly property var noChip: ({"id": "", "label": "", "value": "", "color": "transparent", "icon": "",
                                                 "tappable": false, "tapKey": "", "valueKey": "", "maxWidth": 0})

                // By position, not by the list itself: a new reading (the state rate every second) updates the
                // chips in place instead of building them and their icons again, which would draw the window
                // once more.
                Repeater {
                    model: status.chips.length

                    Rectangle {
                        id: chip
                        required property int index
                        readonly property var modelData: index < status.chips.length ? status.chips[index]
                                                                                     : chipRow.noChip
                        Diag.key: modelData.tapKey
                        height: chipContent.implicitHeight + 8 * AppTheme.hScale
                        width: chipContent.implicitWidth + 20 * AppTheme.wScale
                        radius: height / 2
                        color: Qt.rgba(1, 1, 1, chipArea.containsMouse && modelData.tappable ? 0.12 : 0.06)

                        RowLayout {
                            id: chipContent
                            anchors.centerIn: parent
                            spacing: 4 * AppTheme.wScale

                            ShellIcon {
                                name: chip.modelData.icon
                                color: chip.modelData.color
                                Layout.preferredWidth: 16 * AppTheme.rScale
                                Layout.preferredHeight: 16 * AppTheme.rScale
                            }
                            Label {
                                text: chip.modelData.label + " "
                                color: AppTheme.bodyText
                                font.pixelSize: AppTheme.smallSize
                            }
                            Label {
                                id: valueText
                                Diag.key: chip.modelData.valueKey
                                text: chip.modelData.value
                                color: "white"
                                font.pixelSize: AppTheme.smallSize
                                font.weight: Font.DemiBold
                                elide: Text.ElideRight
                                maximumLineCount: 1
                                Layout.maximumWidth: chip.modelData.maxWidth > 0 ? chip.modelData.maxWidth : -1
                                ToolTip.visible: chip.modelData.maxWidth > 0 && valueText.truncated && chipArea.containsMouse
                                ToolTip.text: chip.modelData.value
                            }
                        }

                        MouseArea {
                            id: chipArea
                            anchors.fill: parent
                            hoverEnabled: true
                            enabled: chip.modelData.tappable
                            onClicked: status.tapChip(chip.modelData.id)
                        }
                    }
                }
            }
        }

        RowLayout {
            Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
            spacing: 0

            Repeater {
                model: status.selectorItems

                Rectangle {
                    id: item
                    required property var modelData
                    Diag.key: "shell.active-arm." + modelData.value
                    height: selectorLabel.implicitHeight + 10 * AppTheme.hScale
                    width: selectorLabel.implicitWidth + 20 * AppTheme.wScale
                    radius: height / 2
                    color: modelData.active ? Qt.rgba(0.09, 1, 1, 0.12) : "transparent"

                    Label {
                        id: selectorLabel
                        anchors.centerIn: parent
                        text: item.modelData.label
                        color: item.modelData.active ? "#18FFFF" : Qt.rgba(1, 1, 1, 0.7)
                        font.weight: item.modelData.active ? Font.Bold : Font.Medium
                        font.pixelSize: AppTheme.smallSize
                    }
                    MouseArea {
                        anchors.fill: parent
                        enabled: !item.modelData.active
                        onClicked: status.selectArm(item.modelData.kind, item.modelData.value)
                    }
                }
            }

            Item {
                visible: status.connectedArmCount > 1
                Layout.preferredWidth: 8 * AppTheme.wScale
            }

            AppRoundButton {
                Diag.key: "shell.check-update"
                Layout.preferredWidth: 36 * AppTheme.rScale
                Layout.preferredHeight: 36 * AppTheme.rScale
                flat: true
                enabled: !!bar.shell && !bar.shell.manualUpdateCheckRunning
                onClicked: bar.shell.checkForGuiUpdateManually()
                ToolTip.visible: hovered
                ToolTip.text: "检查 GUI 更新"
                contentItem: Item {
                    ShellIcon {
                        anchors.fill: parent
                        visible: !bar.shell || !bar.shell.manualUpdateCheckRunning
                        name: "update"
                        color: "#18FFFF"
                    }
                    BusyIndicator {
                        anchors.centerIn: parent
                        width: 20 * AppTheme.rScale
                        height: width
                        running: !!bar.shell && bar.shell.manualUpdateCheckRunning
                        visible: running
                    }
                }
            }

            Item { Layout.preferredWidth: 8 * AppTheme.wScale }

            AppButton {
                id: disconnectButton
                Diag.key: "shell.disconnect"
                Material.background: AppTheme.error
                Material.foreground: "white"
                onClicked: bar.shell.requestDisconnect()
                contentItem: RowLayout {
                    spacing: 6 * AppTheme.wScale
                    ShellIcon {
                        name: "power"
                        color: "white"
                        Layout.preferredWidth: 16 * AppTheme.rScale
                        Layout.preferredHeight: 16 * AppTheme.rScale
                    }
                    Label {
                        text: status.disconnectLabel
                        color: "white"
                        font.pixelSize: AppTheme.bodySize
                    }
                }
            }
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrix

// The VR teleoperation page ("VR 遥操作"): the live arm with the VR target marker above a panel with the
// headset's connection (or the headset waiting for the operator's decision), the tracked controller, the three
// status cards, the explanations and the switch "启用 VR 遥控". Opened as a full page by the home panel; layout
// and bindings only, VRTeleoperationScreenState decides.
Item {
    id: root

    readonly property alias pageState: vrState

    Material.theme: Material.Dark

    VRTeleoperationScreenState { id: vrState }

    Rectangle { anchors.fill: parent; color: AppTheme.pageBackground }

    // A status card: a small grey title above the value in bold, in the card's colour.
    component StatusCard: Rectangle {
        property string title
        property string value
        property color tint
        Layout.fillWidth: true
        implicitHeight: statusColumn.implicitHeight + 2 * AppTheme.elementSpacing
        radius: AppTheme.cardRadius
        color: Qt.rgba(tint.r, tint.g, tint.b, 0.12)
        border.color: Qt.rgba(tint.r, tint.g, tint.b, 0.35)

        ColumnLayout {
            id: statusColumn
            anchors.fill: parent
            anchors.margins: AppTheme.elementSpacing
            spacing: 2
            Label {
                text: parent.parent.title
                color: AppTheme.bodyText
                font.pixelSize: AppTheme.smallSize
            }
            Label {
                Layout.fillWidth: true
                text: parent.parent.value
                color: parent.parent.tint
                font.pixelSize: AppTheme.bodySize
                font.bold: true
                elide: Text.ElideRight
            }
        }
    }

    component SegmentButton: AppButton {
        property string value
        Layout.fillWidth: true
        checkable: true
        checked: vrState.tracked === value
        Material.background: checked ? AppTheme.primary : AppTheme.surface
        Material.foreground: checked ? AppTheme.textOn(AppTheme.primary) : AppTheme.textOnSurface
        onClicked: {
            vrState.selectController(value);
            checked = Qt.binding(() => vrState.tracked === value);
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        ToolBar {
            Layout.fillWidth: true
            Material.background: "transparent"
            RowLayout {
                anchors.fill: parent
                ToolButton {
                    Diag.key: "vr.back"
                    visible: root.StackView.view !== null && root.StackView.view.depth > 1
                    ToolTip.text: "返回"
                    ToolTip.visible: hovered
                    onClicked: root.StackView.view.pop()
                    contentItem: ShellIcon {
                        name: "arrow_back"
                        color: AppTheme.textOnSurface
                    }
                }
                Label {
                    Layout.fillWidth: true
                    Layout.leftMargin: AppTheme.elementSpacing
                    text: "VR 遥操作"
                    font.pixelSize: AppTheme.titleLargeSize
                    color: AppTheme.textOnSurface
                }
            }
        }

        Rectangle {
            objectName: "vrArmViewArea"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 120 * AppTheme.hScale
            Layout.margins: AppTheme.elementSpacing
            radius: AppTheme.cardRadius
            color: AppTheme.card
            clip: true

            Arm3DView {
                anchors.fill: parent
                showGizmo: false
                showVrTarget: true
                messenger: vrState.messenger
            }
        }

        ScrollView {
            id: panelScroller
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(panel.implicitHeight + 2 * AppTheme.pagePadding, root.height * 0.6)
            contentWidth: availableWidth
            clip: true

            ColumnLayout {
                id: panel
                x: AppTheme.pagePadding
                y: AppTheme.pagePadding
                width: panelScroller.availableWidth - 2 * AppTheme.pagePadding
                spacing: AppTheme.cardSpacing

                // The headset's connection, or the headset that waits for the operator.
                Rectangle {
                    Layout.fillWidth: true
                    visible: vrState.pendingAddress === ""
                    implicitHeight: connectionRow.implicitHeight + 2 * AppTheme.elementSpacing
                    radius: AppTheme.cardRadius
                    color: vrState.connected ? "#1B5E20" : "#5D1A1A"

                    RowLayout {
                        id: connectionRow
                        anchors.fill: parent
                        anchors.margins: AppTheme.elementSpacing
                        spacing: AppTheme.elementSpacing
                        ShellIcon {
                            Layout.preferredWidth: 24 * AppTheme.wScale
                            Layout.preferredHeight: 24 * AppTheme.wScale
                            name: vrState.connected ? "check_circle" : "error"
                            color: vrState.connected ? "#81C784" : "#EF9A9A"
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Label {
                                Layout.fillWidth: true
                                text: vrState.connected ? "VR 已连接" : "VR 未连接"
                                color: "#FFFFFF"
                                font.pixelSize: AppTheme.bodySize
                                font.bold: true
                            }
                            Label {
                                Layout.fillWidth: true
                                visible: !vrState.connected
                                text: vrState.connectionHint
                                color: "#FFCDD2"
                                font.pixelSize: AppTheme.smallSize
                                wrapMode: Text.Wrap
                            }
                        }
                        ShellIcon {
                            visible: vrState.connected
                            Layout.preferredWidth: 24 * AppTheme.wScale
                            Layout.preferredHeight: 24 * AppTheme.wScale
                            name: "wifi"
                            color: "#81C784"
                        }
                    }
                }

                Rectangle {
                    Layout.fillWidth: true
                    visible: vrState.pendingAddress !== ""
                    implicitHeight: pairingRow.implicitHeight + 2 * AppTheme.elementSpacing
                    radius: AppTheme.cardRadius
                    color: "#4E3500"
                    border.color: "#FFB74D"

                    RowLayout {
                        id: pairingRow
                        anchors.fill: parent
                        anchors.margins: AppTheme.elementSpacing
                        spacing: AppTheme.elementSpacing
                        Label {
                            Layout.fillWidth: true
                            text: "VR 设备请求连接：" + vrState.pendingAddress
                            color: "#FFFFFF"
                            font.pixelSize: AppTheme.bodySize
                            font.bold: true
                            wrapMode: Text.Wrap
                        }
                        AppButton {
                            Diag.key: "vr.pairing.accept"
                            text: "接受"
                            Material.background: AppTheme.primary
                            Material.foreground: AppTheme.textOn(AppTheme.primary)
                            onClicked: vrState.acceptHeadset()
                        }
                        AppButton {
                            Diag.key: "vr.pairing.reject"
                            text: "拒绝"
                            Material.background: AppTheme.surface
                            Material.foreground: AppTheme.textOnSurface
                            onClicked: vrState.rejectHeadset()
                        }
                    }
                }

                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: controllerColumn.implicitHeight + 2 * AppTheme.elementSpacing
                    radius: AppTheme.cardRadius
                    color: AppTheme.card

                    ColumnLayout {
                        id: controllerColumn
                        anchors.fill: parent
                        anchors.margins: AppTheme.elementSpacing
                        spacing: AppTheme.elementSpacing / 2
                        Label {
                            text: vrState.controllerTitle
                            color: AppTheme.textOnSurface
                            font.pixelSize: AppTheme.bodySize
                            font.bold: true
                        }
                        Label {
                            visible: vrState.dual
                            text: "左手控制左臂，右手控制右臂"
                            color: AppTheme.bodyText
                            font.pixelSize: AppTheme.smallSize
                        }
                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 0
                            SegmentButton {
                                Diag.key: "vr.controller.left"
                                text: "左侧"
                                value: "left"
                            }
                            SegmentButton {
                                Diag.key: "vr.controller.right"
                                text: "右侧"
                                value: "right"
                            }
                        }
                    }
                }

                RowLayout {
                    Layout.fillWidth: true
                    spacing: AppTheme.cardSpacing
                    StatusCard {
                        title: "当前跟踪"
                        value: vrState.trackingValue
                        tint: "#00BCD4"
                    }
                    StatusCard {
                        title: "控制开关"
                        value: vrState.switchValue
                        tint: vrState.switchColor
                    }
                    StatusCard {
                        objectName: "vrFollowStatus"
                        title: "跟随状态"
                        value: vrState.followStatus
                        tint: vrState.followColor
                    }
                }

                Label {
                    Diag.key: "vr.pose.rejection"
                    Layout.fillWidth: true
                    visible: vrState.rejectionText !== ""
                    text: vrState.rejectionText
                    color: "#FF9800"
                    font.pixelSize: AppTheme.smallSize
                    wrapMode: Text.Wrap
                }
                Label {
                    Layout.fillWidth: true
                    visible: vrState.gripHint !== ""
                    text: vrState.gripHint
                    color: AppTheme.bodyText
                    font.pixelSize: AppTheme.smallSize
                    wrapMode: Text.Wrap
                }
                Label {
                    Layout.fillWidth: true
                    visible: vrState.lastDataText !== ""
                    text: vrState.lastDataText
                    color: AppTheme.bodyText
                    font.pixelSize: AppTheme.smallSize
                }

                RowLayout {
                    Layout.fillWidth: true
                    Label {
                        Layout.fillWidth: true
                        text: "启用 VR 遥控"
                        color: AppTheme.textOnSurface
                        font.pixelSize: AppTheme.bodySize
                    }
                    Switch {
                        id: enableSwitch
                        Diag.key: "vr.enable.switch"
                        checked: vrState.enabled
                        onToggled: {
                            vrState.setVrEnabled(checked);
                            checked = Qt.binding(() => vrState.enabled);
                        }
                        // The switch reacts to the left button only: held while pressed, none once released.
                        onPressedChanged: vrState.recordSwitchPointer(pressed ? "down" : "up", pressX, pressY,
                                                                      pressed ? Qt.LeftButton : Qt.NoButton)
                    }
                }
            }
        }
    }

    DiagnosticSnackBarHost { messenger: vrState.messenger }
}

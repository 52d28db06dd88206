import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrix

// The joints tab: the active arm in its 3D view, the joint sliders and end-effector controls, and
// the bottom bar of mode, command and speed buttons. Layout and bindings only; every decision is
// JointControlScreenState's.
Item {
    id: root

    readonly property alias pageState: jointState

    Material.theme: Material.Dark
    readonly property color dynamicColor: Material.color(Material.Orange)
    readonly property color preciseColor: Material.color(Material.Green)

    JointControlScreenState { id: jointState }

    Component.onCompleted: Qt.callLater(jointState.initializeSliders)

    Rectangle { anchors.fill: parent; color: AppTheme.pageBackground }

    Label {
        anchors.centerIn: parent
        visible: !jointState.hasCoordinator
        text: "未连接机器人"
        font.pixelSize: AppTheme.titleMediumSize
    }

    // Bar buttons share their section's width, so that the three sections fit side by side down to
    // the narrowest tablet window.
    component BarButton: AppButton {
        property color groupColor: AppTheme.primary
        property bool active: false
        property bool alwaysColored: false
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        Layout.minimumWidth: implicitContentWidth + leftPadding + rightPadding
        leftPadding: AppTheme.elementSpacing
        rightPadding: AppTheme.elementSpacing
        font.bold: active
        font.pixelSize: AppTheme.bodySize
        readonly property bool coloured: enabled && (active || alwaysColored)
        Material.background: coloured ? groupColor : AppTheme.inactive
        Material.foreground: coloured ? AppTheme.textOn(groupColor) : AppTheme.textOnSurface
    }

    ColumnLayout {
        anchors.fill: parent
        visible: jointState.hasCoordinator
        spacing: 0

        ToolBar {
            Layout.fillWidth: true
            Label {
                anchors.centerIn: parent
                text: "关节控制"
                font.pixelSize: AppTheme.titleMediumSize
            }
        }

        // Laid out by anchors rather than a row: a row left the 3D view without width until something else
        // changed the page, when the window's width arrived while the cards beside it were laid out.
        Item {
            id: body
            Layout.fillWidth: true
            Layout.fillHeight: true

            Rectangle {
                id: viewArea
                objectName: "jointArmViewArea"
                anchors.left: parent.left
                anchors.top: parent.top
                anchors.bottom: parent.bottom
                anchors.margins: AppTheme.elementSpacing
                width: body.width * (AppTheme.isMobile ? 0.3 : 0.4)
                radius: AppTheme.cardRadius
                color: AppTheme.card
                clip: true

                Arm3DView {
                    anchors.fill: parent
                    messenger: jointState.messenger
                }
            }

            ScrollView {
                id: scroller
                anchors.left: viewArea.right
                anchors.leftMargin: AppTheme.elementSpacing + AppTheme.cardSpacing
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.bottom: parent.bottom
                contentWidth: availableWidth
                clip: true

                ColumnLayout {
                    width: scroller.availableWidth
                    spacing: AppTheme.cardSpacing

                    Pane {
                        Layout.fillWidth: true
                        visible: !jointState.holdEnabled
                        Material.background: AppTheme.card
                        Label { text: jointState.hintText; wrapMode: Text.Wrap; width: parent.width }
                    }

                    Pane {
                        Layout.fillWidth: true
                        Material.background: AppTheme.card
                        ColumnLayout {
                            width: parent.width
                            RowLayout {
                                Label { text: "机械臂控制模式"; font.bold: true; Layout.fillWidth: true }
                                Label {
                                    text: jointState.armControlModeLabel
                                    color: jointState.armControlMode === "precise" ? root.preciseColor : root.dynamicColor
                                }
                            }
                            RowLayout {
                                Layout.fillWidth: true
                                Repeater {
                                    model: jointState.offeredControlModes
                                    BarButton {
                                        required property string modelData
                                        Diag.key: "joint.input-mode." + modelData
                                        Layout.fillWidth: true
                                        Layout.preferredWidth: 1
                                        text: modelData === "precise" ? "精准模式" : "动态模式"
                                        groupColor: modelData === "precise" ? root.preciseColor : root.dynamicColor
                                        active: jointState.armControlMode === modelData
                                        enabled: jointState.controlModeButtonsEnabled
                                        onClicked: jointState.chooseArmControlMode(modelData)
                                    }
                                }
                            }
                            Label { text: jointState.armControlModeDescription; wrapMode: Text.Wrap; Layout.fillWidth: true }
                        }
                    }

                    GridLayout {
                        Layout.fillWidth: true
                        columns: AppTheme.isDesktop ? 2 : 1
                        columnSpacing: AppTheme.cardSpacing
                        rowSpacing: AppTheme.cardSpacing

                        Repeater {
                            model: jointState.jointCards
                            Pane {
                                id: card
                                required property int joint
                                required property string badge
                                required property double sliderValue
                                required property double min
                                required property double max
                                required property string targetText
                                required property string velocityText
                                required property string torqueText
                                required property string key
                                Layout.fillWidth: true
                                Layout.preferredHeight: AppTheme.isDesktop ? 132 : (AppTheme.isTablet ? 128 : 122)
                                Material.background: AppTheme.card
                                ColumnLayout {
                                    anchors.fill: parent
                                    RowLayout {
                                        Label { text: card.badge; font.bold: true }
                                        Label { text: card.targetText; Layout.fillWidth: true }
                                        Label { text: card.velocityText }
                                        Label { text: card.torqueText }
                                    }
                                    Slider {
                                        Diag.key: card.key
                                        Layout.fillWidth: true
                                        from: card.min
                                        to: card.max
                                        value: card.sliderValue
                                        enabled: jointState.slidersEnabled
                                        onPressedChanged: pressed ? jointState.beginJointDrag(card.joint)
                                                                  : jointState.endJointDrag(card.joint)
                                        onMoved: jointState.changeJoint(card.joint, value)
                                    }
                                }
                            }
                        }

                        Pane {
                            visible: jointState.endEffectorKind === "gripper"
                            Layout.fillWidth: true
                            Material.background: AppTheme.card
                            ColumnLayout {
                                anchors.fill: parent
                                RowLayout {
                                    Label { text: "夹爪"; Layout.fillWidth: true; font.bold: true }
                                    Label { text: Math.round(jointState.gripperOpenFraction * 100) + "%" }
                                }
                                Slider {
                                    Diag.key: "joint.eef.gripper"
                                    Layout.fillWidth: true
                                    from: 0
                                    to: 1
                                    value: jointState.gripperOpenFraction
                                    enabled: jointState.slidersEnabled
                                    onMoved: jointState.changeGripper(value)
                                }
                                RowLayout {
                                    Label { text: "闭合"; Layout.fillWidth: true }
                                    Label { text: "张开" }
                                }
                            }
                        }

                        Pane {
                            visible: jointState.endEffectorKind === "screwdriver"
                            Layout.fillWidth: true
                            Material.background: AppTheme.card
                            ColumnLayout {
                                anchors.fill: parent
                                RowLayout {
                                    Label { text: "螺丝刀"; Layout.fillWidth: true; font.bold: true }
                                    Label { text: jointState.screwdriverVelocity.toFixed(1) + " rad/s" }
                                }
                                Slider {
                                    Layout.fillWidth: true
                                    from: jointState.screwdriverMinVelocity
                                    to: jointState.screwdriverMaxVelocity
                                    stepSize: 0.1
                                    value: Math.min(Math.max(jointState.screwdriverVelocity, from), to)
                                    enabled: jointState.controlsUnlocked
                                    onMoved: jointState.changeScrewdriverVelocity(value)
                                }
                                RowLayout {
                                    AppButton { text: "反转"; flat: true; enabled: jointState.controlsUnlocked; onClicked: jointState.screwdriverReverse() }
                                    AppButton { text: "停止"; flat: true; enabled: jointState.hasCoordinator; onClicked: jointState.screwdriverStop() }
                                    AppButton { text: "正转"; flat: true; enabled: jointState.controlsUnlocked; onClicked: jointState.screwdriverForward() }
                                }
                            }
                        }
                    }

                    // A fresh card for every arm and controller runtime; the page owns its state.
                    Loader {
                        objectName: "jointCustomCardHost"
                        Layout.fillWidth: true
                        active: jointState.customCard !== null
                        visible: active
                        sourceComponent: CustomEndEffectorCard { cardState: jointState.customCard }
                    }

                    Item { Layout.preferredHeight: 120 }
                }
            }
        }

        GridLayout {
            Layout.fillWidth: true
            Layout.margins: AppTheme.elementSpacing
            columns: AppTheme.isMobile ? 2 : 3
            columnSpacing: AppTheme.cardSpacing

            // Each section is as wide as its share of buttons.
            ColumnLayout {
                Layout.fillWidth: true
                Layout.preferredWidth: 3
                Label { text: "控制模式" }
                RowLayout {
                    Layout.fillWidth: true
                    BarButton {
                        Diag.key: "joint.mode.normal"
                        text: "正常"
                        enabled: jointState.normalEnabled
                        active: jointState.holdEnabled && jointState.controlMode === "normal"
                        onClicked: jointState.pressNormal()
                    }
                    BarButton {
                        Diag.key: "joint.mode.gravity"
                        text: "零重力"
                        enabled: jointState.gravityEnabled
                        active: jointState.controlMode === "zero_gravity"
                        onClicked: jointState.pressZeroGravity()
                    }
                    BarButton { Diag.key: "joint.mode.impedance"; text: "阻抗"; enabled: false }
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                Layout.preferredWidth: 4
                Label { text: "命令" }
                RowLayout {
                    Layout.fillWidth: true
                    BarButton {
                        Diag.key: "joint.pause"
                        text: jointState.sendingEnabled ? "暂停发送" : "继续发送"
                        enabled: jointState.holdEnabled
                        onClicked: jointState.togglePause()
                    }
                    BarButton {
                        Diag.key: "joint.enable-release"
                        text: jointState.enableReleaseText
                        enabled: jointState.enableReleaseEnabled
                        alwaysColored: true
                        groupColor: jointState.enableReleaseIsRelease ? AppTheme.error : Material.color(Material.Green)
                        onClicked: jointState.pressEnableRelease()
                    }
                    BarButton {
                        Diag.key: "joint.zero"
                        text: "零位"
                        enabled: jointState.poseButtonsEnabled
                        onClicked: jointState.pressZero()
                    }
                    BarButton {
                        Diag.key: "joint.initial"
                        text: "初始"
                        enabled: jointState.initialEnabled
                        onClicked: jointState.pressInitial()
                    }
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                Layout.preferredWidth: 3
                Label { text: "速度模式" }
                RowLayout {
                    Layout.fillWidth: true
                    BarButton {
                        Diag.key: "joint.speed.sport"
                        text: "运动"
                        groupColor: Material.color(Material.Orange)
                        enabled: jointState.speedButtonsEnabled
                        active: jointState.speedMode === "sport"
                        onClicked: jointState.chooseSpeedMode("sport")
                    }
                    BarButton {
                        Diag.key: "joint.speed.normal"
                        text: "普通"
                        groupColor: Material.color(Material.Blue)
                        enabled: jointState.speedButtonsEnabled
                        active: jointState.speedMode === "normal"
                        onClicked: jointState.chooseSpeedMode("normal")
                    }
                    BarButton {
                        Diag.key: "joint.speed.safe"
                        text: "安全"
                        groupColor: Material.color(Material.Green)
                        enabled: jointState.speedButtonsEnabled
                        active: jointState.speedMode === "safe"
                        onClicked: jointState.chooseSpeedMode("safe")
                    }
                }
            }
        }
    }

    DiagnosticSnackBarHost { messenger: jointState.messenger }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrix

// The device settings dialog of one arm: model, slot, mount, end effector with its parameters, camera
// mode and developer mode. Layout and bindings over DeviceConfigDialogState; a tap outside cancels.
Dialog {
    id: dialog

    required property DeviceConfigDialogState dialogState
    readonly property var s: dialogState

    // Dialogs live in the window's overlay, outside the page: they carry the page's dark look themselves.
    Material.theme: Material.Dark
    Material.accent: AppTheme.primary
    modal: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    anchors.centerIn: Overlay.overlay
    width: Math.min(560 * AppTheme.wScale, (Overlay.overlay ? Overlay.overlay.width : 560) - 2 * AppTheme.pagePadding)
    height: Math.min(implicitHeight, (Overlay.overlay ? Overlay.overlay.height : 700) - 2 * AppTheme.pagePadding)
    title: s.title
    onRejected: s.cancel()

    background: Rectangle {
        color: AppTheme.card
        radius: AppTheme.dialogRadius
    }

    contentItem: ScrollView {
        id: scroll
        clip: true
        contentWidth: availableWidth

        ColumnLayout {
            width: scroll.availableWidth
            spacing: AppTheme.elementSpacing

            Label {
                visible: dialog.s.loadErrorText !== ""
                text: dialog.s.loadErrorText
                color: Material.color(Material.Orange)
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }

            Label { text: "机械臂模型" }
            RowLayout {
                Layout.fillWidth: true
                spacing: 0
                Repeater {
                    model: dialog.s.armModelLabels
                    AppButton {
                        required property int index
                        required property string modelData
                        Diag.key: "settings.arm-model." + (index === 0 ? "mk5" : "mk6")
                        text: modelData
                        flat: dialog.s.armModel !== index
                        font.bold: dialog.s.armModel === index
                        Material.foreground: dialog.s.armModel === index ? AppTheme.secondary : AppTheme.textOnSurface
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        onClicked: dialog.s.setArmModel(index)
                    }
                }
            }
            Label { text: "机械臂位置" }
            AppComboBox {
                Diag.key: "settings.slot"
                model: dialog.s.armSlotLabels
                currentIndex: dialog.s.armSlot
                Layout.fillWidth: true
                onActivated: index => dialog.s.setArmSlot(index)
            }
            Label { text: "安装方式" }
            AppComboBox {
                Diag.key: "settings.mount"
                model: dialog.s.mountModeLabels
                currentIndex: dialog.s.mountMode
                Layout.fillWidth: true
                onActivated: index => dialog.s.setMountMode(index)
            }

            Label { text: "末端执行器" }
            AppComboBox {
                Diag.key: "settings.eef"
                model: dialog.s.endEffectorLabels
                currentIndex: dialog.s.endEffectorType
                Layout.fillWidth: true
                onActivated: index => dialog.s.setEndEffectorType(index)
            }

            // Gripper: model and strength.
            ColumnLayout {
                visible: dialog.s.endEffectorType === 1
                Layout.fillWidth: true
                Label { text: "夹爪型号" }
                AppComboBox {
                    Diag.key: "settings.gripper-model"
                    model: dialog.s.gripperModelLabels
                    currentIndex: dialog.s.gripperModel
                    displayText: currentIndex < 0 ? "选择夹爪型号" : currentText
                    Layout.fillWidth: true
                    onActivated: index => dialog.s.setGripperModel(index)
                }
                Label { text: "夹取力度" }
                Label { text: "力度 " + dialog.s.gripperGain }
                Label {
                    text: "数值越大，夹取越有力；数值越小，会更柔和。"
                    color: AppTheme.bodyText
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                RowLayout {
                    Layout.fillWidth: true
                    Label { text: "更柔和"; color: AppTheme.bodyText }
                    Slider {
                        Diag.key: "settings.gripper-parameter"
                        from: 1
                        to: 5
                        stepSize: 1
                        snapMode: Slider.SnapAlways
                        value: dialog.s.gripperGain
                        Layout.fillWidth: true
                        onMoved: dialog.s.setGripperGain(Math.round(value))
                    }
                    Label { text: "更有力"; color: AppTheme.bodyText }
                }
            }

            // Screwdriver: default speed.
            ColumnLayout {
                visible: dialog.s.endEffectorType === 2
                Layout.fillWidth: true
                Label { text: dialog.s.screwdriverText }
                Slider {
                    Diag.key: "settings.screwdriver-speed"
                    from: 0.1
                    to: dialog.s.screwdriverMaxVelocity
                    stepSize: (to - from) / dialog.s.screwdriverSteps
                    snapMode: Slider.SnapAlways
                    value: dialog.s.screwdriverDefaultVelocity
                    Layout.fillWidth: true
                    onMoved: dialog.s.setScrewdriverDefaultVelocity(value)
                }
            }

            // Custom end effector: strength and stroke.
            ColumnLayout {
                visible: dialog.s.endEffectorType === 3 || dialog.s.endEffectorType === 4
                Layout.fillWidth: true
                Label { text: "力度 " + dialog.s.customStrength }
                Slider {
                    Diag.key: "settings.custom.strength"
                    from: 1
                    to: 5
                    stepSize: 1
                    snapMode: Slider.SnapAlways
                    value: dialog.s.customStrength
                    Layout.fillWidth: true
                    onMoved: dialog.s.setCustomEndEffector(Math.round(value), dialog.s.customStrokeMin, dialog.s.customStrokeMax)
                }
                Label { text: "行程" }
                RowLayout {
                    Layout.fillWidth: true
                    TextField {
                        Diag.key: "settings.custom.stroke-min"
                        placeholderText: "最小角度（rad）"
                        text: String(dialog.s.customStrokeMin)
                        Layout.fillWidth: true
                        onEditingFinished: dialog.s.setCustomEndEffector(dialog.s.customStrength, Number(text), dialog.s.customStrokeMax)
                    }
                    TextField {
                        Diag.key: "settings.custom.stroke-max"
                        placeholderText: "最大角度（rad）"
                        text: String(dialog.s.customStrokeMax)
                        Layout.fillWidth: true
                        onEditingFinished: dialog.s.setCustomEndEffector(dialog.s.customStrength, dialog.s.customStrokeMin, Number(text))
                    }
                }
                Label {
                    visible: !dialog.s.customValid
                    text: "请输入有效行程：最小值小于最大值，范围 −12.5～12.5 rad"
                    color: AppTheme.error
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }

            Label { text: "末端相机" }
            AppComboBox {
                Diag.key: "settings.camera"
                model: dialog.s.cameraModeLabels
                currentIndex: dialog.s.cameraMode
                Layout.fillWidth: true
                onActivated: index => dialog.s.setCameraMode(index)
            }
            Label {
                text: "可手动指定“已连接 / 未连接”，也可以让系统在进入视觉功能时自动检测。"
                color: AppTheme.bodyText
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }

            SwitchDelegate {
                Diag.key: "settings.developer"
                text: "开发者模式"
                checked: dialog.s.developerMode
                Layout.fillWidth: true
                onToggled: dialog.s.setDeveloperMode(checked)
            }
            Label {
                text: "仅在当前电脑显示管理员调参与维护说明，不会写入设备端配置。"
                color: AppTheme.bodyText
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }

            ColumnLayout {
                visible: dialog.s.developerMode
                Layout.fillWidth: true
                Label { text: "开发者 / 管理员工具"; font.bold: true }
                Label {
                    text: "调参会写入控制器侧配置，保存后需要重启控制服务生效。"
                    color: AppTheme.bodyText
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                AppButton {
                    id: adminButton
                    Diag.key: "settings.admin"
                    text: "管理员调参"
                    enabled: dialog.s.adminEnabled
                    Layout.fillWidth: true
                    onClicked: dialog.s.openAdminTuning()
                    contentItem: RowLayout {
                        spacing: AppTheme.elementSpacing / 2
                        Item { Layout.fillWidth: true }
                        ShellIcon {
                            name: "tune"
                            color: adminButton.enabled ? AppTheme.primary : AppTheme.bodyText
                            Layout.preferredWidth: 18 * AppTheme.wScale
                            Layout.preferredHeight: 18 * AppTheme.wScale
                        }
                        Label {
                            text: adminButton.text
                            color: adminButton.enabled ? AppTheme.primary : AppTheme.bodyText
                        }
                        Item { Layout.fillWidth: true }
                    }
                    background: Rectangle {
                        color: "transparent"
                        radius: AppTheme.cardRadius
                        border.width: 1
                        border.color: adminButton.enabled ? AppTheme.primary : AppTheme.bodyText
                    }
                }
                Label {
                    text: "零点写入属于停机维护操作，已从普通控制会话移除。请使用出厂标定工站完成写零和只读验零。"
                    color: AppTheme.bodyText
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }
        }
    }

    footer: DialogButtonBox {
        background: null
        AppButton {
            Diag.key: "settings.cancel"
            text: "取消"
            flat: true
            onClicked: dialog.s.cancel()
        }
        AppButton {
            Diag.key: "settings.save"
            text: "保存"
            highlighted: true
            onClicked: dialog.s.save()
        }
    }

    Connections {
        target: dialog.dialogState
        function onClosed() {
            dialog.close();
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrix

// The administrator tuning dialog of one arm: the initial-pose recording, the six joints' tuning fields and
// the save, each action behind its confirmation. Layout over MotorTuningAdminDialogState; only "关闭" closes it.
Dialog {
    id: dialog

    required property MotorTuningAdminDialogState dialogState
    readonly property var s: dialogState
    readonly property real fieldWidth: 112 * AppTheme.wScale

    Material.theme: Material.Dark
    Material.accent: AppTheme.primary
    modal: true
    closePolicy: Popup.NoAutoClose
    anchors.centerIn: Overlay.overlay
    width: Math.min(760 * AppTheme.wScale, (Overlay.overlay ? Overlay.overlay.width : 760) - 2 * AppTheme.pagePadding)
    height: Math.min(implicitHeight, (Overlay.overlay ? Overlay.overlay.height : 700) * 0.72 + header.height
                     + footer.height)
    title: "管理员调参"

    background: Rectangle {
        color: AppTheme.card
        radius: AppTheme.dialogRadius
    }
    header: Label {
        text: dialog.title
        font.bold: true
        font.pixelSize: AppTheme.titleMediumSize
        padding: AppTheme.pagePadding
        bottomPadding: 0
    }

    contentItem: ScrollView {
        id: scroll
        clip: true
        contentWidth: availableWidth

        ColumnLayout {
            width: scroll.availableWidth
            spacing: AppTheme.elementSpacing

            Label {
                text: dialog.s.serial
                font.bold: true
                Layout.fillWidth: true
            }
            Label {
                text: "保存后需要重启控制服务生效"
                color: AppTheme.bodyText
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }

            Label {
                text: dialog.s.positionsText
                color: AppTheme.bodyText
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            AppButton {
                id: initialPoseButton
                Diag.key: "admin.initial"
                text: dialog.s.initialPoseText
                enabled: dialog.s.initialPoseEnabled
                onClicked: dialog.s.requestInitialPose()
                contentItem: RowLayout {
                    spacing: AppTheme.elementSpacing / 2
                    ShellIcon {
                        name: "my_location"
                        color: initialPoseButton.enabled ? AppTheme.primary : AppTheme.bodyText
                        Layout.preferredWidth: 18 * AppTheme.wScale
                        Layout.preferredHeight: 18 * AppTheme.wScale
                    }
                    Label {
                        text: initialPoseButton.text
                        color: initialPoseButton.enabled ? AppTheme.textOnSurface : AppTheme.bodyText
                    }
                }
            }

            Repeater {
                model: dialog.s.axisRows
                ColumnLayout {
                    id: row
                    required property var modelData
                    Layout.fillWidth: true
                    spacing: AppTheme.elementSpacing / 2

                    Label {
                        Diag.key: row.modelData.key
                        text: row.modelData.title
                        font.bold: true
                    }
                    Flow {
                        Layout.fillWidth: true
                        spacing: AppTheme.elementSpacing / 2
                        Repeater {
                            model: row.modelData.fields
                            Column {
                                id: field
                                required property var modelData
                                width: dialog.fieldWidth
                                Label {
                                    text: field.modelData.name
                                    color: AppTheme.bodyText
                                    font.pixelSize: AppTheme.smallSize
                                }
                                TextField {
                                    Diag.key: field.modelData.key
                                    width: parent.width
                                    // The field keeps what was typed, also a text that is not a number.
                                    text: field.modelData.text
                                    inputMethodHints: Qt.ImhFormattedNumbersOnly
                                    onTextEdited: dialog.s.setFieldText(row.modelData.axis, field.modelData.name, text)
                                }
                            }
                        }
                    }
                }
            }

            Label {
                objectName: "motorTuningValidation"
                visible: dialog.s.validationText !== ""
                text: dialog.s.validationText
                color: AppTheme.error
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            AppButton {
                Diag.key: "admin.save"
                text: dialog.s.saveText
                enabled: dialog.s.saveEnabled
                highlighted: true
                Layout.fillWidth: true
                onClicked: dialog.s.requestSave()
            }
        }
    }

    footer: DialogButtonBox {
        background: Item {}
        AppButton {
            Diag.key: "admin.close"
            text: "关闭"
            flat: true
            onClicked: dialog.s.close()
        }
    }

    Connections {
        target: dialog.s
        function onClosed() { dialog.close() }
    }

    ConfirmationDialog {
        asked: dialog.s.confirmation === "save"
        title: "确认保存"
        text: "保存后需要重启控制服务生效"
        confirmText: "确认保存"
        cancelKey: "admin.save.cancel"
        confirmKey: "admin.save.confirm"
    }
    ConfirmationDialog {
        asked: dialog.s.confirmation === "initial"
        title: "确认记录初始姿态"
        text: "将当前 J1-J6 反馈记录为当前 SN 的初始姿态覆盖，保存后需要重启控制服务或重新选择机械臂生效。"
        confirmText: "确认记录"
        cancelKey: "admin.initial.cancel"
        confirmKey: "admin.initial.confirm"
    }

    component ConfirmationDialog: Dialog {
        id: confirmation
        required property bool asked
        property string text
        property string confirmText
        property string cancelKey
        property string confirmKey

        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        closePolicy: Popup.CloseOnEscape
        visible: asked
        width: Math.min(420 * AppTheme.wScale, (parent ? parent.width : 420) - 2 * AppTheme.pagePadding)
        onRejected: dialog.s.cancelConfirmation()
        background: Rectangle {
            color: AppTheme.card
            radius: AppTheme.dialogRadius
        }
        header: Label {
            text: confirmation.title
            font.bold: true
            font.pixelSize: AppTheme.titleMediumSize
            padding: AppTheme.pagePadding
            bottomPadding: 0
        }
        contentItem: Label {
            text: confirmation.text
            wrapMode: Text.Wrap
        }
        footer: DialogButtonBox {
            background: Item {}
            AppButton {
                Diag.key: confirmation.cancelKey
                text: "取消"
                flat: true
                onClicked: dialog.s.cancelConfirmation()
            }
            AppButton {
                Diag.key: confirmation.confirmKey
                text: confirmation.confirmText
                flat: true
                onClicked: dialog.s.confirm()
            }
        }
    }
}

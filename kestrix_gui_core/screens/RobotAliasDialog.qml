import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrix

// The naming dialog of the connection page: lays out a RobotAliasDialogState and forwards the operator's answer;
// a tap outside answers none.
Dialog {
    id: dialog

    required property RobotAliasDialogState dialogState

    // The shared look of the connection page's dialogs.
    readonly property color backgroundColor: "#1E293B"
    readonly property color titleColor: "white"
    readonly property color cancelColor: "#94A3B8"
    readonly property real cornerRadius: 20

    // A highlighted button writes white on the accent: the theme's light cyan accent would swallow it.
    Material.accent: AppTheme.primary
    modal: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    anchors.centerIn: Overlay.overlay
    width: Math.min(420 * AppTheme.wScale, (Overlay.overlay ? Overlay.overlay.width : 420) - 2 * AppTheme.pagePadding)
    padding: AppTheme.pagePadding

    onOpened: nameField.forceActiveFocus()

    background: Rectangle {
        color: dialog.backgroundColor
        radius: dialog.cornerRadius
    }

    header: Label {
        objectName: "robotAliasTitle"
        text: dialog.dialogState.title
        color: dialog.titleColor
        font.bold: true
        font.pixelSize: AppTheme.titleMediumSize
        padding: AppTheme.pagePadding
        bottomPadding: 0
    }

    contentItem: ColumnLayout {
        spacing: AppTheme.elementSpacing

        Label {
            objectName: "robotAliasCurrentName"
            visible: dialog.dialogState.showsCurrentDisplayName
            text: dialog.dialogState.currentDisplayNameText
            color: AppTheme.bodyText
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Label {
            objectName: "robotAliasSerial"
            text: dialog.dialogState.serialText
            color: AppTheme.bodyText
            Layout.fillWidth: true
        }
        Label {
            objectName: "robotAliasNameLabel"
            text: dialog.dialogState.nameLabel
            color: dialog.titleColor
            Layout.fillWidth: true
        }
        TextField {
            id: nameField

            objectName: "robotAliasNameField"
            Diag.key: dialog.dialogState.nameInputKey
            text: dialog.dialogState.initialName
            placeholderText: dialog.dialogState.nameHint
            maximumLength: dialog.dialogState.maxNameLength
            focus: true
            Layout.fillWidth: true
            onAccepted: dialog.dialogState.save(text)
        }
        Label {
            objectName: "robotAliasHelper"
            text: dialog.dialogState.nameHelperText
            color: dialog.cancelColor
            font.pixelSize: AppTheme.smallSize
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }

    footer: DialogButtonBox {
        background: null
        AppButton {
            objectName: "robotAliasCancel"
            Diag.key: dialog.dialogState.cancelKey
            text: dialog.dialogState.cancelText
            flat: true
            palette.buttonText: dialog.cancelColor
            onClicked: dialog.dialogState.cancel()
        }
        AppButton {
            objectName: "robotAliasReset"
            Diag.key: dialog.dialogState.resetKey
            visible: dialog.dialogState.showsReset
            text: dialog.dialogState.resetText
            flat: true
            palette.buttonText: Material.color(Material.Orange)
            onClicked: dialog.dialogState.reset()
        }
        AppButton {
            objectName: "robotAliasSave"
            Diag.key: dialog.dialogState.saveKey
            text: dialog.dialogState.saveText
            highlighted: true
            onClicked: dialog.dialogState.save(nameField.text)
        }
    }

    Connections {
        target: dialog.dialogState
        function onClosed() {
            dialog.close()
        }
    }

    onClosed: dialogState.dismiss()
}

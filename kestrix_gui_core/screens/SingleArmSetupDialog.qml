import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrix

// The setup choice of an arm that the controller's profile does not name: model and mount, then "继续连接".
// Modal; a tap outside does not close it. Lays out a SingleArmSetupDialogState.
Dialog {
    id: dialog

    required property SingleArmSetupDialogState dialogState

    // The shared look of the connection page's dialogs.
    readonly property color backgroundColor: "#1E293B"
    readonly property color titleColor: "white"
    readonly property color cancelColor: "#94A3B8"
    readonly property real cornerRadius: 20

    // A highlighted button writes white on the accent: the theme's light cyan accent would swallow it.
    Material.accent: AppTheme.primary
    modal: true
    closePolicy: Popup.NoAutoClose
    anchors.centerIn: Overlay.overlay
    width: Math.min(420 * AppTheme.wScale, (Overlay.overlay ? Overlay.overlay.width : 420) - 2 * AppTheme.pagePadding)
    padding: AppTheme.pagePadding

    background: Rectangle {
        color: dialog.backgroundColor
        radius: dialog.cornerRadius
    }

    header: Label {
        text: dialog.dialogState ? dialog.dialogState.title : ""
        color: dialog.titleColor
        font.bold: true
        font.pixelSize: AppTheme.titleMediumSize
        padding: AppTheme.pagePadding
        bottomPadding: 0
    }

    contentItem: ColumnLayout {
        spacing: AppTheme.elementSpacing

        Label {
            text: dialog.dialogState ? dialog.dialogState.message : ""
            color: AppTheme.bodyText
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        AppComboBox {
            Diag.key: "discovery.setup.model"
            Layout.fillWidth: true
            model: dialog.dialogState ? dialog.dialogState.modelItems : []
            textRole: "label"
            valueRole: "value"
            currentIndex: -1
            displayText: currentIndex < 0 ? "选择型号" : currentText
            onActivated: dialog.dialogState.setModel(currentValue)
        }
        AppComboBox {
            Diag.key: "discovery.setup.mount"
            Layout.fillWidth: true
            model: dialog.dialogState ? dialog.dialogState.mountItems : []
            textRole: "label"
            valueRole: "value"
            currentIndex: -1
            displayText: currentIndex < 0 ? "选择安装方向" : currentText
            onActivated: dialog.dialogState.setMount(currentValue)
        }
    }

    footer: DialogButtonBox {
        background: null
        AppButton {
            Diag.key: "discovery.setup.cancel"
            text: "取消"
            flat: true
            palette.buttonText: dialog.cancelColor
            onClicked: dialog.dialogState.cancel()
        }
        AppButton {
            Diag.key: "discovery.setup.continue"
            text: "继续连接"
            enabled: dialog.dialogState ? dialog.dialogState.canContinue : false
            onClicked: dialog.dialogState.confirm()
        }
    }

    Connections {
        target: dialog.dialogState
        function onClosed() {
            dialog.close()
        }
    }
}

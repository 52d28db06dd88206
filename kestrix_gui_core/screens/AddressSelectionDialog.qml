import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrix

// Which of a controller's addresses a naming action should use: one full-width tonal button per
// address and "取消"; a tap outside answers none. Lays out an AddressSelectionDialogState.
Dialog {
    id: dialog

    required property AddressSelectionDialogState dialogState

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

    background: Rectangle {
        color: dialog.backgroundColor
        radius: dialog.cornerRadius
    }

    header: Label {
        objectName: "addressSelectionTitle"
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
            objectName: "addressSelectionMessage"
            text: dialog.dialogState.message
            color: AppTheme.bodyText
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Repeater {
            model: dialog.dialogState.addresses
            delegate: AppButton {
                required property int index
                required property string modelData
                Diag.key: dialog.dialogState.keyFor(index)
                text: modelData
                Layout.fillWidth: true
                onClicked: dialog.dialogState.choose(index)
            }
        }
    }

    footer: DialogButtonBox {
        background: null
        AppButton {
            Diag.key: dialog.dialogState.cancelKey
            text: dialog.dialogState.cancelText
            flat: true
            palette.buttonText: dialog.cancelColor
            onClicked: dialog.dialogState.cancel()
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

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrix

// "机械臂绑定失败": the selectable failure text of a refused arm binding and "关闭". Lays out an
// ArmBindingFailureDialogState.
Dialog {
    id: dialog

    required property ArmBindingFailureDialogState dialogState

    // The shared look of the connection page's dialogs.
    readonly property color backgroundColor: "#1E293B"
    readonly property color titleColor: "white"
    readonly property real cornerRadius: 20

    // A highlighted button writes white on the accent: the theme's light cyan accent would swallow it.
    Material.accent: AppTheme.primary
    modal: true
    closePolicy: Popup.NoAutoClose
    anchors.centerIn: Overlay.overlay
    width: Math.min(480 * AppTheme.wScale, (Overlay.overlay ? Overlay.overlay.width : 480) - 2 * AppTheme.pagePadding)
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

    // Controller details can run long: the text scrolls so that "关闭" stays in the window.
    height: Math.min(implicitHeight, (Overlay.overlay ? Overlay.overlay.height : 700) - 2 * AppTheme.pagePadding)

    contentItem: ScrollView {
        id: scroller

        clip: true
        contentWidth: availableWidth

        TextEdit {
            objectName: "bindingFailureBody"
            width: scroller.availableWidth
            text: dialog.dialogState ? dialog.dialogState.body : ""
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            color: AppTheme.bodyText
            font.pixelSize: AppTheme.bodySize
        }
    }

    footer: DialogButtonBox {
        background: null
        AppButton {
            Diag.key: "discovery.binding-failure.close"
            text: dialog.dialogState ? dialog.dialogState.closeText : "关闭"
            flat: true
            onClicked: dialog.dialogState.close()
        }
    }

    Connections {
        target: dialog.dialogState
        function onClosed() {
            dialog.close()
        }
    }
}

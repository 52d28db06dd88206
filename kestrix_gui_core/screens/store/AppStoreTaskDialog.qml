import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrix

// "使用 "…"": where the tapped sample program comes from and what it holds, before the block page opens it.
// Tapping outside closes it like "取消".
Dialog {
    id: dialog

    property AppStoreScreenState pageState

    modal: true
    anchors.centerIn: parent
    width: Math.min(parent ? parent.width * 0.9 : 420, 420 * AppTheme.wScale)
    title: pageState ? pageState.taskDialogTitle : ""
    visible: pageState !== null && pageState.taskDialogOpen
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    onClosed: {
        if (pageState && pageState.taskDialogOpen)
            pageState.answerLocalTask(false);
    }

    contentItem: ColumnLayout {
        spacing: AppTheme.h(6)
        Repeater {
            model: dialog.pageState ? dialog.pageState.taskDialogLines : []
            Label {
                required property string modelData
                Layout.fillWidth: true
                text: modelData
                wrapMode: Text.Wrap
                color: AppTheme.textOnSurface
                font.pixelSize: AppTheme.bodySize
            }
        }
    }

    footer: DialogButtonBox {
        AppButton {
            Diag.key: "store.dialog.cancel"
            text: "取消"
            flat: true
            onClicked: dialog.pageState.answerLocalTask(false)
        }
        AppButton {
            Diag.key: "store.dialog.use"
            text: "下载并使用"
            flat: true
            onClicked: dialog.pageState.answerLocalTask(true)
        }
    }
}

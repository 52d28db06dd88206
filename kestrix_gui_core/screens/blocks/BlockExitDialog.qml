import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrix

// "退出积木编程": how to leave the block page. Open while the page's state says so; dismissing it answers
// "取消".
Dialog {
    id: dialog

    property BlockProgrammingScreenState pageState

    modal: true
    anchors.centerIn: parent
    width: Math.min(parent ? parent.width * 0.9 : 440, 440 * AppTheme.wScale)
    title: "退出积木编程"
    visible: pageState !== null && pageState.exitDialogOpen
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    onClosed: {
        if (pageState && pageState.exitDialogOpen)
            pageState.answerExit("cancel");
    }

    contentItem: ColumnLayout {
        Label {
            Layout.fillWidth: true
            text: dialog.pageState ? dialog.pageState.exitDialogText : ""
            wrapMode: Text.Wrap
            color: AppTheme.textOnSurface
            font.pixelSize: AppTheme.bodySize
        }
    }

    footer: DialogButtonBox {
        AppButton {
            Diag.key: "blocks.exit.cancel"
            text: "取消"
            flat: true
            onClicked: dialog.pageState.answerExit("cancel")
        }
        AppButton {
            Diag.key: "blocks.exit.direct"
            text: "直接退出"
            flat: true
            onClicked: dialog.pageState.answerExit("keepCurrent")
        }
        AppButton {
            Diag.key: "blocks.exit.normal"
            text: "切回普通模式"
            flat: true
            onClicked: dialog.pageState.answerExit("switchToNormal")
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrix

// "新建程序": asked before a program with blocks is replaced by a new one.
Dialog {
    id: dialog

    property BlockProgrammingScreenState pageState

    modal: true
    anchors.centerIn: parent
    width: Math.min(parent ? parent.width * 0.9 : 400, 400 * AppTheme.wScale)
    title: "新建程序"
    visible: pageState !== null && pageState.newDialogOpen
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    onClosed: {
        if (pageState && pageState.newDialogOpen)
            pageState.answerNewProgram(false);
    }

    contentItem: ColumnLayout {
        Label {
            Layout.fillWidth: true
            text: "当前程序尚未保存，确定要新建吗？"
            wrapMode: Text.Wrap
            color: AppTheme.textOnSurface
            font.pixelSize: AppTheme.bodySize
        }
    }

    footer: DialogButtonBox {
        AppButton {
            Diag.key: "blocks.new.cancel"
            text: "取消"
            flat: true
            onClicked: dialog.pageState.answerNewProgram(false)
        }
        AppButton {
            Diag.key: "blocks.new.confirm"
            text: "确定"
            flat: true
            onClicked: dialog.pageState.answerNewProgram(true)
        }
    }
}

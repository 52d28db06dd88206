import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrix

// "上传到应用商城": what is about to be uploaded, asked before anything leaves the computer. Dismissing it
// answers "取消".
Dialog {
    id: dialog

    property BlockProgrammingScreenState pageState

    modal: true
    anchors.centerIn: parent
    width: Math.min(parent ? parent.width * 0.9 : 420, 420 * AppTheme.wScale)
    title: "上传到应用商城"
    visible: pageState !== null && pageState.uploadDialogOpen
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    onClosed: {
        if (pageState && pageState.uploadDialogOpen)
            pageState.answerUpload(false);
    }

    contentItem: ColumnLayout {
        spacing: AppTheme.h(6)
        Repeater {
            model: dialog.pageState ? dialog.pageState.uploadDialogLines : []
            Label {
                required property string modelData
                Layout.fillWidth: true
                text: modelData
                wrapMode: Text.Wrap
                maximumLineCount: 4
                elide: Text.ElideRight
                color: AppTheme.textOnSurface
                font.pixelSize: AppTheme.bodySize
            }
        }
    }

    footer: DialogButtonBox {
        AppButton {
            Diag.key: "blocks.upload.cancel"
            text: "取消"
            flat: true
            onClicked: dialog.pageState.answerUpload(false)
        }
        AppButton {
            Diag.key: "blocks.upload.confirm"
            text: "上传"
            flat: true
            onClicked: dialog.pageState.answerUpload(true)
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrix

// "程序信息": edits the program's name, author and description texts; the page takes them over on "保存".
Dialog {
    id: dialog

    property BlockProgrammingScreenState pageState

    modal: true
    anchors.centerIn: parent
    width: Math.min(parent ? parent.width * 0.9 : 460, 460 * AppTheme.wScale)
    title: "程序信息"
    visible: pageState !== null && pageState.infoDialogOpen
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    onClosed: {
        if (pageState && pageState.infoDialogOpen)
            pageState.answerProgramInfo(false);
    }

    component Caption: Label {
        color: AppTheme.bodyText
        font.pixelSize: AppTheme.smallSize
    }

    contentItem: ColumnLayout {
        spacing: AppTheme.h(6)

        Caption { text: "程序名称" }
        TextField {
            Diag.key: "blocks.info.name"
            Layout.fillWidth: true
            font.pixelSize: AppTheme.bodySize
            text: dialog.pageState ? dialog.pageState.nameText : ""
            onTextEdited: dialog.pageState.nameText = text
        }
        Caption { text: "作者" }
        TextField {
            Diag.key: "blocks.info.author"
            Layout.fillWidth: true
            font.pixelSize: AppTheme.bodySize
            text: dialog.pageState ? dialog.pageState.authorText : ""
            onTextEdited: dialog.pageState.authorText = text
        }
        Caption { text: "描述" }
        TextArea {
            Diag.key: "blocks.info.description"
            Layout.fillWidth: true
            Layout.preferredHeight: font.pixelSize * 4.5
            wrapMode: TextEdit.Wrap
            font.pixelSize: AppTheme.bodySize
            text: dialog.pageState ? dialog.pageState.descriptionText : ""
            onTextChanged: if (dialog.pageState && activeFocus) dialog.pageState.descriptionText = text
        }
    }

    footer: DialogButtonBox {
        AppButton {
            Diag.key: "blocks.info.cancel"
            text: "取消"
            flat: true
            onClicked: dialog.pageState.answerProgramInfo(false)
        }
        AppButton {
            Diag.key: "blocks.info.save"
            text: "保存"
            flat: true
            onClicked: dialog.pageState.answerProgramInfo(true)
        }
    }
}

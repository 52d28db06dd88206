import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrix

// "保存示教轨迹": names the recording that just ended. Open while the teaching page's state says so; a
// refused name leaves it open with the reason under the field.
Dialog {
    id: dialog

    property TrajectoryTeachingScreenState pageState

    modal: true
    anchors.centerIn: parent
    width: Math.min(parent ? parent.width * 0.9 : 440, 440 * AppTheme.wScale)
    title: "保存示教轨迹"
    visible: pageState !== null && pageState.saveDialogOpen
    closePolicy: Popup.CloseOnEscape
    onAboutToShow: nameField.text = pageState.saveDialogName
    onOpened: nameField.forceActiveFocus()
    onClosed: {
        if (pageState && pageState.saveDialogOpen)
            pageState.cancelSave();
    }

    contentItem: ColumnLayout {
        spacing: AppTheme.elementSpacing

        Label {
            Layout.fillWidth: true
            text: dialog.pageState ? dialog.pageState.saveDialogSummary : ""
            color: AppTheme.textOnSurface
            font.pixelSize: AppTheme.bodySize
        }
        Label {
            text: "轨迹名称"
            color: AppTheme.bodyText
            font.pixelSize: AppTheme.smallSize
        }
        TextField {
            id: nameField
            Diag.key: "teaching.name"
            Layout.fillWidth: true
            font.pixelSize: AppTheme.bodySize
            onAccepted: dialog.pageState.saveRecording(text)
        }
        Label {
            objectName: "teachingSaveError"
            Layout.fillWidth: true
            text: dialog.pageState ? dialog.pageState.saveDialogError : ""
            visible: text !== ""
            wrapMode: Text.Wrap
            color: AppTheme.error
            font.pixelSize: AppTheme.smallSize
        }
    }

    footer: DialogButtonBox {
        AppButton {
            Diag.key: "teaching.cancel"
            text: "取消"
            flat: true
            onClicked: dialog.pageState.cancelSave()
        }
        AppButton {
            Diag.key: "teaching.save"
            text: "保存"
            flat: true
            onClicked: dialog.pageState.saveRecording(nameField.text)
        }
    }
}

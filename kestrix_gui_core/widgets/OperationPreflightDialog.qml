import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrix

// Why an operation cannot start now, and the way to its remedy. Opens while its state is open;
// every decision is the state's.
Dialog {
    id: dialog

    property OperationPreflightDialogState state

    modal: true
    anchors.centerIn: parent
    width: Math.min(parent ? parent.width * 0.9 : 480, 480 * AppTheme.wScale)
    title: state ? state.title : ""
    visible: state !== null && state.open
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    onClosed: {
        if (state && state.open)
            state.dismiss();
    }

    contentItem: ColumnLayout {
        spacing: AppTheme.elementSpacing

        Label {
            Layout.fillWidth: true
            text: dialog.state ? dialog.state.message : ""
            wrapMode: Text.WordWrap
            color: AppTheme.textOnSurface
            font.pixelSize: AppTheme.bodySize
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: hintLabel.implicitHeight + 2 * AppTheme.elementSpacing
            radius: AppTheme.inputRadius
            color: "transparent"
            border.color: AppTheme.inactiveTrack

            Label {
                id: hintLabel
                anchors.fill: parent
                anchors.margins: AppTheme.elementSpacing
                text: dialog.state ? dialog.state.hint : ""
                wrapMode: Text.WordWrap
                color: AppTheme.bodyText
                font.pixelSize: AppTheme.bodySize
            }
        }
    }

    footer: DialogButtonBox {
        AppButton {
            Diag.key: "preflight.action"
            visible: dialog.state !== null && dialog.state.hasAction
            text: dialog.state ? dialog.state.actionLabel : ""
            flat: true
            onClicked: dialog.state.chooseAction()
        }
        AppButton {
            Diag.key: "preflight.acknowledge"
            text: dialog.state ? dialog.state.acknowledgeLabel : "知道了"
            flat: true
            onClicked: dialog.state.acknowledge()
        }
    }
}

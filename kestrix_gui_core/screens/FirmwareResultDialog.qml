import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrix

// The outcome of a firmware update run (the device's final state, or why the run failed). Open while its state
// is open; "知道了" or any other way of closing it acknowledges it.
Dialog {
    id: dialog

    property FirmwareResultDialogState state

    // The shared look of the connection page's dialogs.
    readonly property color backgroundColor: "#1E293B"
    readonly property color titleColor: "white"
    readonly property real cornerRadius: 20

    Material.accent: AppTheme.primary
    modal: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    visible: state !== null && state.open
    anchors.centerIn: Overlay.overlay
    width: Math.min(440 * AppTheme.wScale, (Overlay.overlay ? Overlay.overlay.width : 440) - 2 * AppTheme.pagePadding)
    padding: AppTheme.pagePadding
    onClosed: {
        if (state && state.open)
            state.acknowledge();
    }

    background: Rectangle {
        color: dialog.backgroundColor
        radius: dialog.cornerRadius
    }

    header: Label {
        objectName: "firmwareResultTitle"
        text: dialog.state ? dialog.state.title : ""
        color: dialog.titleColor
        font.bold: true
        font.pixelSize: AppTheme.titleMediumSize
        padding: AppTheme.pagePadding
        bottomPadding: 0
    }

    contentItem: Label {
        objectName: "firmwareResultText"
        text: dialog.state ? dialog.state.text : ""
        color: AppTheme.bodyText
        wrapMode: Text.Wrap
    }

    footer: DialogButtonBox {
        background: null
        AppButton {
            objectName: "firmwareResultAcknowledge"
            Diag.key: "discovery.firmware-result.ok"
            text: dialog.state ? dialog.state.acknowledgeLabel : "知道了"
            highlighted: true
            onClicked: dialog.state.acknowledge()
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrix

// The progress of a firmware update run: a bar with the fraction (a spinner when none is known) and the current
// stage. Open while its state is open; the operator cannot dismiss it.
Dialog {
    id: dialog

    property FirmwareUpgradeProgressDialogState state

    // The shared look of the connection page's dialogs.
    readonly property color backgroundColor: "#1E293B"
    readonly property color titleColor: "white"
    readonly property real cornerRadius: 20

    modal: true
    closePolicy: Popup.NoAutoClose
    visible: state !== null && state.open
    anchors.centerIn: Overlay.overlay
    width: Math.min(420 * AppTheme.wScale, (Overlay.overlay ? Overlay.overlay.width : 420) - 2 * AppTheme.pagePadding)
    padding: AppTheme.pagePadding

    background: Rectangle {
        color: dialog.backgroundColor
        radius: dialog.cornerRadius
    }

    header: Label {
        objectName: "firmwareProgressTitle"
        text: dialog.state ? dialog.state.title : ""
        color: dialog.titleColor
        font.bold: true
        font.pixelSize: AppTheme.titleMediumSize
        padding: AppTheme.pagePadding
        bottomPadding: 0
    }

    contentItem: ColumnLayout {
        spacing: AppTheme.elementSpacing

        ProgressBar {
            objectName: "firmwareProgressBar"
            visible: dialog.state !== null && dialog.state.hasProgress
            from: 0
            to: 1
            value: dialog.state ? dialog.state.progress : 0
            Layout.fillWidth: true
        }
        BusyIndicator {
            objectName: "firmwareProgressSpinner"
            visible: dialog.state !== null && !dialog.state.hasProgress
            running: visible
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            objectName: "firmwareProgressMessage"
            text: dialog.state ? dialog.state.message : ""
            color: AppTheme.bodyText
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }
}

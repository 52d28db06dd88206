import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrix

// The connection page's one connecting dialog: a spinner, the fixed title and the live progress message of
// a ConnectingDialogState. Neither a press outside nor Escape closes it; it follows the state's `open`.
Dialog {
    id: dialog

    required property ConnectingDialogState dialogState

    readonly property color backgroundColor: "#1E293B"
    readonly property color spinnerColor: "cyan"
    readonly property color messageColor: "#94A3B8"
    readonly property real cornerRadius: 20

    // A highlighted button writes white on the accent: the theme's light cyan accent would swallow it.
    Material.accent: AppTheme.primary
    modal: true
    closePolicy: Popup.NoAutoClose
    anchors.centerIn: Overlay.overlay
    padding: AppTheme.pagePadding
    visible: dialogState.open
    onClosed: dialogState.closedByView()

    background: Rectangle {
        color: dialog.backgroundColor
        radius: dialog.cornerRadius
    }

    contentItem: ColumnLayout {
        spacing: AppTheme.cardSpacing

        BusyIndicator {
            Layout.alignment: Qt.AlignHCenter
            running: dialog.visible
            palette.dark: dialog.spinnerColor
        }
        Label {
            objectName: "connectingTitle"
            Layout.alignment: Qt.AlignHCenter
            text: dialog.dialogState.title
            color: "white"
            font.bold: true
            font.pixelSize: 18
        }
        Label {
            objectName: "connectingMessage"
            Layout.alignment: Qt.AlignHCenter
            horizontalAlignment: Text.AlignHCenter
            text: dialog.dialogState.message
            color: dialog.messageColor
            font.pixelSize: 14
        }
    }
}

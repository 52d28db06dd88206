import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrix

// The "手动输入 IP" dialog: an address field, the probe for the first arm behind it, the found arm with
// its settings, and connect. Layout and bindings over ManualIpDialogState; a tap outside closes it.
Dialog {
    id: dialog

    required property ManualIpDialogState dialogState
    readonly property var s: dialogState

    // Dialogs live in the window's overlay, outside the page: they carry the page's dark look themselves.
    Material.theme: Material.Dark
    Material.accent: AppTheme.primary
    modal: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    anchors.centerIn: Overlay.overlay
    width: Math.min(460 * AppTheme.wScale, (Overlay.overlay ? Overlay.overlay.width : 460) - 2 * AppTheme.pagePadding)
    title: "手动输入 IP"
    onRejected: s.cancel()

    background: Rectangle {
        color: AppTheme.card
        radius: AppTheme.dialogRadius
    }

    contentItem: ColumnLayout {
        spacing: AppTheme.elementSpacing

        TextField {
            Diag.key: "discovery.ip-input"
            placeholderText: "例如 192.168.31.157"
            text: dialog.s.address
            Layout.fillWidth: true
            onTextEdited: dialog.s.address = text
            Label {
                text: "设备 IP"
                color: AppTheme.bodyText
                font.pixelSize: AppTheme.smallSize
                anchors.bottom: parent.top
            }
        }
        AppButton {
            Diag.key: "discovery.probe"
            text: dialog.s.probeLabel
            enabled: !dialog.s.probing
            Layout.fillWidth: true
            onClicked: dialog.s.probe()
            BusyIndicator {
                visible: dialog.s.probing
                running: visible
                width: 20
                height: 20
                anchors.verticalCenter: parent.verticalCenter
                anchors.left: parent.left
                anchors.leftMargin: 8
                Material.accent: AppTheme.primary
            }
        }
        Label {
            visible: dialog.s.errorText !== ""
            text: dialog.s.errorText
            color: Material.color(Material.Orange)
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Rectangle {
            visible: dialog.s.hasEndpoint
            Layout.fillWidth: true
            implicitHeight: result.implicitHeight + 2 * AppTheme.elementSpacing
            radius: AppTheme.buttonRadius
            color: Qt.rgba(1, 1, 1, 0.06)
            ColumnLayout {
                id: result
                anchors.fill: parent
                anchors.margins: AppTheme.elementSpacing
                Label { text: dialog.s.endpointTitle; font.bold: true }
                Label { Diag.key: "discovery.serial"; text: dialog.s.serialLine; color: AppTheme.bodyText }
                Label { visible: dialog.s.firmwareLine !== ""; text: dialog.s.firmwareLine; color: AppTheme.bodyText }
                Label {
                    text: dialog.s.configSummary
                    color: AppTheme.bodyText
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
                AppButton {
                    Diag.key: "discovery.config"
                    text: "设备配置"
                    flat: true
                    onClicked: dialog.s.openDeviceConfig()
                }
            }
        }
    }

    footer: DialogButtonBox {
        background: null
        AppButton {
            Diag.key: "discovery.cancel"
            text: "取消"
            flat: true
            onClicked: dialog.s.cancel()
        }
        AppButton {
            Diag.key: "discovery.connect"
            text: "连接"
            enabled: dialog.s.hasEndpoint
            highlighted: true
            onClicked: dialog.s.connectArm()
        }
    }

    Connections {
        target: dialog.dialogState
        function onClosed() {
            dialog.close();
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrix

// The provisioning view of the connection page: the device scan's spinner, the cards of the devices that wait
// for a network, or the empty state with its rescan. Layout and bindings over BleProvisioningState.
Item {
    id: view

    required property DiscoveryScreenState pageState
    readonly property BleProvisioningState ble: pageState.ble

    DiscoveryEmptyState {
        visible: view.ble.viewState === "scanning"
        anchors.fill: parent
        model: ({ "busy": true, "title": "正在查找可配网设备...", "description": "请保持设备开机，并让它处于可配网状态",
                  "actions": [] })
        pageState: view.pageState
    }

    DiscoveryEmptyState {
        visible: view.ble.viewState === "empty"
        anchors.fill: parent
        model: ({ "busy": false, "icon": "bluetooth_searching", "title": "没有发现可配网设备",
                  "description": "请确认设备已开机，并进入配网状态后再重试",
                  "actions": [{ "label": "重新扫描", "key": "discovery.ble.rescan", "command": "refresh", "icon": "refresh" }] })
        pageState: view.pageState
    }

    ListView {
        id: list
        visible: view.ble.viewState === "devices"
        anchors.fill: parent
        clip: true
        spacing: AppTheme.cardSpacing
        model: visible ? view.ble.devices : []
        delegate: ItemDelegate {
            id: card
            required property var modelData
            Diag.key: modelData.key
            width: list.width
            padding: AppTheme.elementSpacing
            onClicked: view.ble.provision(modelData.deviceId)
            background: Rectangle {
                radius: AppTheme.cardRadius
                color: card.hovered ? Qt.lighter(AppTheme.card, 1.15) : AppTheme.card
            }
            contentItem: RowLayout {
                spacing: AppTheme.elementSpacing
                ShellIcon {
                    name: "memory"
                    color: AppTheme.primary
                    Layout.preferredWidth: 28
                    Layout.preferredHeight: 28
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Label {
                        text: card.modelData.name
                        font.bold: true
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }
                    Label {
                        text: card.modelData.shortId
                        color: AppTheme.bodyText
                        font.pixelSize: AppTheme.smallSize
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }
                }
                AppButton {
                    Diag.key: card.modelData.connectKey
                    text: "连接 Wi-Fi"
                    font.capitalization: Font.MixedCase
                    Material.background: Qt.rgba(0, 0.74, 0.83, 0.2)
                    onClicked: view.ble.provision(card.modelData.deviceId)
                }
            }
        }
    }

    // The run's progress while it connects, asks and waits: nothing closes it but the run.
    Dialog {
        id: progress
        modal: true
        closePolicy: Popup.NoAutoClose
        parent: Overlay.overlay
        anchors.centerIn: parent
        padding: AppTheme.pagePadding
        visible: view.ble.progressText !== ""
        Material.theme: Material.Dark
        background: Rectangle {
            color: AppTheme.card
            radius: AppTheme.dialogRadius
        }
        contentItem: ColumnLayout {
            spacing: AppTheme.cardSpacing
            BusyIndicator {
                Layout.alignment: Qt.AlignHCenter
                running: progress.visible
                Material.accent: AppTheme.primary
            }
            Label {
                Layout.alignment: Qt.AlignHCenter
                text: view.ble.progressText
                font.bold: true
            }
            Label {
                Layout.alignment: Qt.AlignHCenter
                text: "请保持设备在附近"
                color: AppTheme.bodyText
            }
        }
    }

    WifiInputDialog {
        provisioning: view.ble
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrix

// The Wi-Fi dialog of a provisioning run: the network from the controller's own scan (a drop-down) or typed in,
// and the password. It lives as long as the page, so both fields keep their text from one opening to the next;
// the password stays in its hidden field only. "取消" or a press outside answers none.
Dialog {
    id: dialog

    required property BleProvisioningState provisioning
    // What the SSID field holds; the drop-down's choice is copied into it.
    property string ssidText: ""

    Material.theme: Material.Dark
    Material.accent: AppTheme.primary
    modal: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(440 * AppTheme.wScale, (Overlay.overlay ? Overlay.overlay.width : 440) - 2 * AppTheme.pagePadding)
    // Only the operator's own closing answers none: a close the state asked for may end after the next opening.
    onRejected: provisioning.cancelWifiInput()

    background: Rectangle {
        color: AppTheme.card
        radius: AppTheme.dialogRadius
    }

    header: RowLayout {
        spacing: AppTheme.elementSpacing
        Label {
            text: "Wi-Fi 配置"
            font.bold: true
            font.pixelSize: AppTheme.titleMediumSize
            leftPadding: AppTheme.pagePadding
            topPadding: AppTheme.pagePadding
            Layout.fillWidth: true
        }
        ToolButton {
            Diag.key: "discovery.wifi.refresh"
            visible: dialog.provisioning.wifiRefreshAvailable
            enabled: !dialog.provisioning.wifiScanning
            Layout.topMargin: AppTheme.pagePadding / 2
            Layout.rightMargin: AppTheme.pagePadding / 2
            ToolTip.visible: hovered
            ToolTip.text: "从控制器刷新网络列表"
            onClicked: dialog.provisioning.refreshWifiNetworks()
            contentItem: Item {
                implicitWidth: 24
                implicitHeight: 24
                ShellIcon {
                    visible: !dialog.provisioning.wifiScanning
                    anchors.fill: parent
                    name: "refresh"
                    color: AppTheme.textOnSurface
                }
                BusyIndicator {
                    visible: dialog.provisioning.wifiScanning
                    running: visible
                    anchors.fill: parent
                    padding: 0
                    Material.accent: AppTheme.primary
                }
            }
        }
    }

    contentItem: ColumnLayout {
        spacing: AppTheme.elementSpacing

        Loader {
            Layout.fillWidth: true
            sourceComponent: dialog.provisioning.manualWifiInput ? ssidField : ssidChoice
        }

        Label {
            text: "密码"
            color: AppTheme.bodyText
            font.pixelSize: AppTheme.smallSize
        }
        TextField {
            id: password
            Diag.key: "discovery.wifi.password"
            echoMode: TextInput.Password
            placeholderText: "密码"
            Layout.fillWidth: true
        }
    }

    footer: DialogButtonBox {
        background: null
        AppButton {
            Diag.key: "discovery.wifi.cancel"
            text: "取消"
            flat: true
            onClicked: dialog.provisioning.cancelWifiInput()
        }
        AppButton {
            Diag.key: "discovery.wifi.confirm"
            text: "确认"
            highlighted: true
            onClicked: dialog.provisioning.confirmWifiInput(dialog.ssidText, password.text)
        }
    }

    Component {
        id: ssidField
        ColumnLayout {
            spacing: AppTheme.elementSpacing / 2
            Label {
                text: "WiFi 名称 (SSID)"
                color: AppTheme.bodyText
                font.pixelSize: AppTheme.smallSize
            }
            TextField {
                Diag.key: "discovery.wifi.ssid"
                text: dialog.ssidText
                placeholderText: "WiFi 名称 (SSID)"
                leftPadding: 40
                Layout.fillWidth: true
                onTextEdited: dialog.ssidText = text
                ShellIcon {
                    name: "wifi"
                    color: AppTheme.bodyText
                    width: 20
                    height: 20
                    x: 10
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
        }
    }

    Component {
        id: ssidChoice
        AppComboBox {
            id: choice
            Diag.key: "discovery.wifi.ssid"
            model: dialog.provisioning.networkEntries
            textRole: "label"
            valueRole: "ssid"
            displayText: currentIndex < 0 ? "选择 WiFi 网络" : currentText
            // The page's selection decides, also after a new scan replaced the list.
            function showSelection() {
                currentIndex = indexOfValue(dialog.provisioning.selectedSsid);
            }
            Component.onCompleted: showSelection()
            onCountChanged: showSelection()
            Connections {
                target: dialog.provisioning
                function onWifiChanged() {
                    choice.showSelection();
                }
            }
            onActivated: index => {
                dialog.provisioning.selectSsid(valueAt(index));
                dialog.ssidText = dialog.provisioning.selectedSsid;
            }
            delegate: ItemDelegate {
                id: entry
                required property var modelData
                required property int index
                width: choice.width
                text: modelData.label
                highlighted: choice.highlightedIndex === index
                contentItem: RowLayout {
                    spacing: AppTheme.elementSpacing
                    ShellIcon {
                        name: "wifi"
                        color: AppTheme.primary
                        Layout.preferredWidth: 20
                        Layout.preferredHeight: 20
                    }
                    Label {
                        text: entry.text
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }
                }
            }
        }
    }

    Connections {
        target: dialog.provisioning
        function onWifiDialogOpenRequested() {
            dialog.open();
        }
        function onWifiDialogCloseRequested() {
            dialog.close();
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrix

// The connection page: title, the connected-arms panel, the task switcher and the current view
// (controller list or provisioning) in its section panel, plus the page's dialogs and notices.
// Layout and bindings over DiscoveryScreenState.
Item {
    id: root

    // Given by the shell: the key into which the page puts its state, and the debug button flag.
    property ConnectionPageKey connectionPageKey
    property bool debugEnabled: false
    readonly property alias pageState: screenState

    signal connected

    // The page is drawn on its own dark gradient, whatever window hosts it.
    Material.theme: Material.Dark
    Material.primary: AppTheme.primary
    Material.accent: AppTheme.primary

    DiscoveryScreenState {
        id: screenState
        onConnected: root.connected()
        onDeviceConfigDialogRequested: dialogState => {
            // The tuning dialog outlives the settings dialog that opened it: the page hosts it.
            dialogState.motorTuningDialogRequested.connect(tuning => motorTuningDialog.createObject(
                root.Overlay.overlay, { "dialogState": tuning }).open());
            deviceConfigDialog.createObject(root.Overlay.overlay, { "dialogState": dialogState }).open();
        }
        onManualIpDialogRequested: dialogState => manualIpDialog.createObject(root.Overlay.overlay, {
            "dialogState": dialogState
        }).open()
        onAddressSelectionDialogRequested: dialogState => addressDialog.createObject(root.Overlay.overlay, {
            "dialogState": dialogState
        }).open()
        onRobotAliasDialogRequested: dialogState => aliasDialog.createObject(root.Overlay.overlay, {
            "dialogState": dialogState
        }).open()
        onSingleArmSetupDialogRequested: dialogState => setupDialog.createObject(root.Overlay.overlay, {
            "dialogState": dialogState
        }).open()
        onBindingFailureDialogRequested: dialogState => bindingFailureDialog.createObject(root.Overlay.overlay, {
            "dialogState": dialogState
        }).open()
        onFirmwareConfirmDialogRequested: dialogState => firmwareConfirmDialog.createObject(root.Overlay.overlay, {
            "dialogState": dialogState
        }).open()
    }

    ConnectingDialog {
        dialogState: screenState.connectingDialog
    }

    onConnectionPageKeyChanged: {
        if (connectionPageKey)
            connectionPageKey.currentState = screenState;
    }
    Component.onCompleted: {
        if (connectionPageKey)
            connectionPageKey.currentState = screenState;
    }

    Component {
        id: deviceConfigDialog
        DeviceConfigDialog {
            onClosed: {
                // The view goes first, so that no binding of it outlives the state.
                destroy();
                dialogState.release();
            }
        }
    }
    Component {
        id: motorTuningDialog
        MotorTuningAdminDialog {
            onClosed: {
                // The view goes first, so that no binding of it outlives the state.
                destroy();
                dialogState.release();
            }
        }
    }
    Component {
        id: addressDialog
        AddressSelectionDialog {
            onClosed: destroy()
        }
    }
    Component {
        id: aliasDialog
        RobotAliasDialog {
            onClosed: destroy()
        }
    }
    Component {
        id: setupDialog
        SingleArmSetupDialog {
            onClosed: destroy()
        }
    }
    Component {
        id: bindingFailureDialog
        ArmBindingFailureDialog {
            onClosed: destroy()
        }
    }
    Component {
        id: firmwareConfirmDialog
        FirmwareUpgradeConfirmDialog {
            onClosed: {
                // The view goes first, so that no binding of it outlives the state.
                destroy();
                dialogState.release();
            }
        }
    }
    OperationPreflightDialog {
        state: screenState.preflight
    }
    FirmwareUpgradeProgressDialog {
        state: screenState.firmwareProgress
    }
    FirmwareResultDialog {
        state: screenState.firmwareResult
    }
    Component {
        id: manualIpDialog
        ManualIpDialog {
            onClosed: {
                // The view goes first, so that no binding of it outlives the state.
                destroy();
                dialogState.release();
            }
        }
    }

    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0.0; color: AppTheme.surface }
            GradientStop { position: 1.0; color: AppTheme.pageBackground }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: AppTheme.pagePadding
        spacing: AppTheme.cardSpacing

        RowLayout {
            Layout.fillWidth: true
            Label {
                text: "连接机械臂"
                font.pixelSize: AppTheme.titleLargeSize
                font.bold: true
                Layout.fillWidth: true
            }
            AppButton {
                visible: root.debugEnabled
                text: "Debug"
                flat: true
                Material.foreground: Material.color(Material.Orange)
                onClicked: root.connected()
            }
        }
        Label {
            text: "已联网设备直接搜索，新设备先配网"
            color: AppTheme.bodyText
            font.pixelSize: AppTheme.bodySize
        }

        Rectangle {
            Diag.key: "connected-resources-panel"
            visible: screenState.connectedPanelVisible
            Layout.fillWidth: true
            implicitHeight: panelColumn.implicitHeight + 2 * AppTheme.elementSpacing
            radius: AppTheme.cardRadius
            color: AppTheme.card
            ColumnLayout {
                id: panelColumn
                anchors.fill: parent
                anchors.margins: AppTheme.elementSpacing
                Label {
                    text: "当前控制设备"
                    font.bold: true
                }
                Flow {
                    Layout.fillWidth: true
                    spacing: AppTheme.elementSpacing
                    Repeater {
                        model: screenState.armChips
                        AppButton {
                            required property var modelData
                            Diag.key: modelData.key
                            text: modelData.label
                            enabled: modelData.connected
                            flat: !modelData.connected
                            Material.foreground: modelData.active ? AppTheme.secondary : AppTheme.textOnSurface
                            Material.background: modelData.active ? Qt.rgba(0, 0.74, 0.83, 0.2) : Qt.rgba(1, 1, 1, 0.08)
                            onClicked: screenState.activateConnectedArm(modelData.slot)
                        }
                    }
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: switcher.implicitHeight + 8
            radius: AppTheme.buttonRadius
            color: AppTheme.card
            RowLayout {
                id: switcher
                anchors.fill: parent
                anchors.margins: 4
                spacing: 4
                Repeater {
                    model: [
                        { "key": "discovery.search.view", "label": "搜索并连接", "view": "searching", "icon": "search" },
                        { "key": "discovery.provision", "label": "首次配网", "view": "provisioning", "icon": "wifi" }
                    ]
                    ItemDelegate {
                        id: toggle
                        required property var modelData
                        readonly property bool selected: screenState.currentView === modelData.view
                        Diag.key: modelData.key
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        onClicked: screenState.activateView(modelData.view)
                        background: Rectangle {
                            radius: AppTheme.buttonRadius
                            color: toggle.selected ? Qt.rgba(0, 0.74, 0.83, 0.14) : "transparent"
                            Behavior on color { ColorAnimation { duration: 200 } }
                        }
                        contentItem: Item {
                            implicitHeight: toggleRow.implicitHeight
                            Row {
                                id: toggleRow
                                anchors.centerIn: parent
                                spacing: AppTheme.elementSpacing
                                ShellIcon {
                                    name: toggle.modelData.icon
                                    color: toggle.selected ? AppTheme.primary : AppTheme.bodyText
                                    width: 20
                                    height: 20
                                }
                                Label {
                                    text: toggle.modelData.label
                                    font.weight: Font.DemiBold
                                    color: toggle.selected ? AppTheme.textOnSurface : AppTheme.bodyText
                                    elide: Text.ElideRight
                                }
                            }
                        }
                    }
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            radius: AppTheme.cardRadius
            color: Qt.rgba(1, 1, 1, 0.04)

            ColumnLayout {
                anchors.fill: parent
                anchors.margins: AppTheme.elementSpacing
                spacing: AppTheme.elementSpacing

                RowLayout {
                    Layout.fillWidth: true
                    ColumnLayout {
                        Layout.fillWidth: true
                        Label {
                            text: screenState.section.title
                            font.bold: true
                            font.pixelSize: AppTheme.titleMediumSize
                        }
                        Label {
                            text: screenState.section.description
                            color: AppTheme.bodyText
                            wrapMode: Text.Wrap
                            Layout.maximumWidth: 440
                        }
                    }
                    Item {
                        Layout.fillWidth: true
                    }
                    AppButton {
                        Diag.key: screenState.section.switchKey
                        text: "⇄ " + screenState.section.switchLabel
                        flat: true
                        onClicked: screenState.activateView(screenState.section.switchTo)
                    }
                    AppButton {
                        Diag.key: screenState.section.refreshKey
                        text: screenState.section.refreshLabel
                        Material.background: Qt.rgba(0, 0.74, 0.83, 0.2)
                        onClicked: screenState.refreshDiscovery()
                    }
                }

                ListView {
                    id: list
                    visible: screenState.currentView === "searching"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    clip: true
                    spacing: AppTheme.cardSpacing
                    model: screenState.listEmpty ? 0 : screenState.controllers
                    header: Column {
                        width: list.width
                        spacing: AppTheme.cardSpacing
                        bottomPadding: AppTheme.cardSpacing

                        Rectangle {
                            width: parent.width
                            implicitHeight: manualRow.implicitHeight + 2 * AppTheme.elementSpacing
                            radius: AppTheme.cardRadius
                            color: AppTheme.card
                            RowLayout {
                                id: manualRow
                                anchors.fill: parent
                                anchors.margins: AppTheme.elementSpacing
                                ShellIcon { name: "open_with"; color: AppTheme.primary }
                                ColumnLayout {
                                    Layout.fillWidth: true
                                    Label { text: "手动输入 IP"; font.bold: true }
                                    Label {
                                        text: "用于 mDNS 未发现设备时，直接连接指定 IP 上的第一台机械臂"
                                        color: AppTheme.bodyText
                                        maximumLineCount: 2
                                        wrapMode: Text.Wrap
                                        elide: Text.ElideRight
                                        Layout.fillWidth: true
                                    }
                                }
                                AppButton {
                                    Diag.key: "discovery.manual-ip"
                                    text: "输入 IP"
                                    Material.background: Qt.rgba(0, 0.74, 0.83, 0.2)
                                    onClicked: screenState.openManualIpDialog()
                                }
                            }
                        }
                        DiscoveryInfoBanner {
                            visible: !screenState.listEmpty && screenState.unreachableBanner
                            width: parent.width
                            text: "控制端口暂未确认，可尝试连接或重新搜索"
                        }
                        DiscoveryInfoBanner {
                            visible: !screenState.listEmpty && screenState.hintBanner.text !== undefined
                            width: parent.width
                            text: screenState.hintBanner.text || ""
                            highlighted: screenState.hintBanner.highlighted || false
                        }
                        DiscoveryQuickConnectCard {
                            visible: !screenState.listEmpty && screenState.quickConnect.serial !== undefined
                            width: parent.width
                            entry: screenState.quickConnect
                            pageState: screenState
                        }
                        DiscoveryEmptyState {
                            visible: screenState.listEmpty
                            width: parent.width
                            height: Math.max(implicitHeight, list.height / 2)
                            model: screenState.emptyState
                            pageState: screenState
                        }
                    }
                    delegate: DiscoveryControllerCard {
                        required property var modelData
                        width: list.width
                        entry: modelData
                        pageState: screenState
                    }
                }

                DiscoveryBleView {
                    visible: screenState.currentView === "provisioning"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    pageState: screenState
                }
            }
        }
    }

    DiagnosticSnackBarHost {
        messenger: screenState.messenger
    }
}

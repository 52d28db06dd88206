import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrix

// The capability centre ("能力中心"): every workstation plug-in with its status, versions and message, and the
// seven actions its view permits; installing and updating ask first. Layout and bindings only;
// WorkstationPluginCenterScreenState decides.
Page {
    id: page

    readonly property alias centerState: centerState

    background: Rectangle {
        color: AppTheme.pageBackground
    }

    WorkstationPluginCenterScreenState {
        id: centerState
        onConfirmationOpenChanged: {
            if (confirmationOpen)
                confirmDialog.open();
            else
                confirmDialog.close();
        }
    }

    component MetaChip: Rectangle {
        property string label
        property color chipColor
        implicitWidth: chipText.implicitWidth + 2 * AppTheme.elementSpacing
        implicitHeight: chipText.implicitHeight + AppTheme.elementSpacing
        radius: height / 2
        color: Qt.rgba(chipColor.r, chipColor.g, chipColor.b, 0.10)

        Label {
            id: chipText
            anchors.centerIn: parent
            text: parent.label
            color: parent.chipColor
            font.pixelSize: AppTheme.smallSize
            font.weight: Font.Medium
        }
    }

    component StatusBadge: Rectangle {
        property string label
        property color statusColor
        implicitWidth: badgeText.implicitWidth + 2 * AppTheme.elementSpacing
        implicitHeight: badgeText.implicitHeight + AppTheme.elementSpacing
        radius: height / 2
        color: Qt.rgba(statusColor.r, statusColor.g, statusColor.b, 0.12)
        border.color: Qt.rgba(statusColor.r, statusColor.g, statusColor.b, 0.24)

        Label {
            id: badgeText
            anchors.centerIn: parent
            text: parent.label
            color: parent.statusColor
            font.pixelSize: AppTheme.smallSize
            font.weight: Font.DemiBold
        }
    }

    component ActionButton: AppButton {
        property string iconName
        leftPadding: 16 * AppTheme.wScale + 2 * AppTheme.elementSpacing

        ShellIcon {
            name: parent.iconName
            color: parent.enabled ? parent.Material.foreground : AppTheme.bodyText
            width: 16 * AppTheme.wScale
            height: width
            anchors.left: parent.left
            anchors.leftMargin: AppTheme.elementSpacing
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    // The one filled button of a card; the others are tonal.
    component PrimaryActionButton: ActionButton {
        Material.background: enabled ? AppTheme.primary : AppTheme.surface
        Material.foreground: enabled ? AppTheme.textOn(AppTheme.primary) : AppTheme.textOnSurface
    }

    component PluginCard: Rectangle {
        id: card
        required property var plugin
        readonly property color tint: plugin.categoryColor
        implicitHeight: cardColumn.implicitHeight + 2 * AppTheme.pagePadding
        radius: AppTheme.cardRadius
        color: AppTheme.card
        border.color: Qt.rgba(tint.r, tint.g, tint.b, 0.22)

        ColumnLayout {
            id: cardColumn
            anchors.fill: parent
            anchors.margins: AppTheme.pagePadding
            spacing: AppTheme.elementSpacing

            RowLayout {
                Layout.fillWidth: true
                spacing: AppTheme.elementSpacing

                Rectangle {
                    Layout.preferredWidth: 40 * AppTheme.wScale
                    Layout.preferredHeight: 40 * AppTheme.wScale
                    Layout.alignment: Qt.AlignTop
                    radius: AppTheme.cardRadius
                    color: Qt.rgba(card.tint.r, card.tint.g, card.tint.b, 0.12)

                    ShellIcon {
                        anchors.centerIn: parent
                        width: 24 * AppTheme.wScale
                        height: width
                        name: "view_in_ar"
                        color: card.tint
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2 * AppTheme.hScale

                    Label {
                        Diag.key: "capabilities.item." + card.plugin.pluginId
                        Layout.fillWidth: true
                        text: card.plugin.title
                        color: "white"
                        font.bold: true
                        font.pixelSize: AppTheme.titleMediumSize
                        elide: Text.ElideRight
                    }
                    Label {
                        Layout.fillWidth: true
                        text: card.plugin.description
                        color: AppTheme.bodyText
                        font.pixelSize: AppTheme.bodySize
                        wrapMode: Text.Wrap
                    }
                }
                StatusBadge {
                    Layout.alignment: Qt.AlignTop
                    label: card.plugin.statusLabel
                    statusColor: card.plugin.statusColor
                }
            }

            Flow {
                Layout.fillWidth: true
                spacing: AppTheme.elementSpacing

                MetaChip {
                    label: card.plugin.categoryLabel
                    chipColor: card.plugin.categoryColor
                }
                MetaChip {
                    label: card.plugin.versionText
                    chipColor: centerState.mutedColor
                }
                MetaChip {
                    visible: card.plugin.installedText !== ""
                    label: card.plugin.installedText
                    chipColor: centerState.installedColor
                }
            }

            Label {
                Layout.fillWidth: true
                visible: card.plugin.message !== ""
                text: card.plugin.message
                color: centerState.warningColor
                wrapMode: Text.Wrap
                font.pixelSize: AppTheme.bodySize
            }

            Flow {
                Layout.fillWidth: true
                spacing: AppTheme.elementSpacing

                PrimaryActionButton {
                    Diag.key: "capabilities.install." + card.plugin.pluginId
                    text: "安装"
                    iconName: "download"
                    enabled: card.plugin.canInstall
                    onClicked: centerState.install(card.plugin.pluginId)
                }
                ActionButton {
                    Diag.key: "capabilities.start." + card.plugin.pluginId
                    text: "启动"
                    iconName: "play_arrow"
                    enabled: card.plugin.canStart
                    onClicked: centerState.start(card.plugin.pluginId)
                }
                ActionButton {
                    Diag.key: "capabilities.stop." + card.plugin.pluginId
                    text: "停止"
                    iconName: "stop"
                    enabled: card.plugin.canStop
                    onClicked: centerState.stop(card.plugin.pluginId)
                }
                ActionButton {
                    Diag.key: "capabilities.restart." + card.plugin.pluginId
                    text: "重启"
                    iconName: "refresh"
                    enabled: card.plugin.canStop
                    onClicked: centerState.restart(card.plugin.pluginId)
                }
                ActionButton {
                    Diag.key: "capabilities.update." + card.plugin.pluginId
                    text: "更新"
                    iconName: "download_for_offline"
                    enabled: card.plugin.canUpdate
                    onClicked: centerState.update(card.plugin.pluginId)
                }
                ActionButton {
                    Diag.key: "capabilities.uninstall." + card.plugin.pluginId
                    text: "卸载"
                    iconName: "delete"
                    enabled: card.plugin.canUninstall
                    onClicked: centerState.uninstall(card.plugin.pluginId)
                }
                ActionButton {
                    Diag.key: "capabilities.rollback." + card.plugin.pluginId
                    text: "回滚"
                    iconName: "history"
                    enabled: card.plugin.canUninstall
                    onClicked: centerState.rollback(card.plugin.pluginId)
                }
            }
        }
    }

    header: ToolBar {
        Material.background: AppTheme.surface

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: backButton.visible ? 0 : AppTheme.pagePadding

            // Opened as a full page (from the home panel): the way back to it.
            ToolButton {
                id: backButton
                Diag.key: "capabilities.back"
                visible: page.StackView.view !== null && page.StackView.view.depth > 1
                ToolTip.text: "返回"
                ToolTip.visible: hovered
                onClicked: page.StackView.view.pop()

                contentItem: ShellIcon {
                    name: "arrow_back"
                    color: AppTheme.textOnSurface
                }
            }
            Label {
                text: "能力中心"
                font.pixelSize: AppTheme.titleLargeSize
                color: AppTheme.textOnSurface
                Layout.fillWidth: true
            }
            ToolButton {
                Diag.key: "capabilities.refresh"
                ToolTip.text: "刷新"
                ToolTip.visible: hovered
                onClicked: centerState.refresh()

                contentItem: ShellIcon {
                    name: "refresh"
                    color: AppTheme.textOnSurface
                }
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: AppTheme.pagePadding
        spacing: AppTheme.cardSpacing

        Pane {
            Layout.fillWidth: true
            Material.background: AppTheme.card
            Material.elevation: AppTheme.cardElevation

            ColumnLayout {
                anchors.left: parent.left
                anchors.right: parent.right
                spacing: AppTheme.elementSpacing

                RowLayout {
                    Layout.fillWidth: true
                    spacing: AppTheme.elementSpacing

                    ShellIcon {
                        name: "inventory_2"
                        color: centerState.headerIconColor
                        Layout.preferredWidth: 22 * AppTheme.wScale
                        Layout.preferredHeight: 22 * AppTheme.wScale
                    }
                    Label {
                        text: "可选功能"
                        font.bold: true
                        font.pixelSize: AppTheme.titleMediumSize
                        color: AppTheme.textOnSurface
                        Layout.fillWidth: true
                    }
                    BusyIndicator {
                        objectName: "capabilities.header-progress"
                        visible: centerState.isLoading
                        running: visible
                        Layout.preferredWidth: 24 * AppTheme.wScale
                        Layout.preferredHeight: 24 * AppTheme.wScale
                    }
                }
                Label {
                    Layout.fillWidth: true
                    text: "能力包会以当前用户权限运行本机程序。仅安装可信来源；远程包必须通过 HTTPS、大小和 SHA256 完整性校验。"
                    wrapMode: Text.Wrap
                    color: AppTheme.bodyText
                    font.pixelSize: AppTheme.bodySize
                }
                Label {
                    Layout.fillWidth: true
                    visible: centerState.errorMessage !== ""
                    text: centerState.errorMessage
                    wrapMode: Text.Wrap
                    color: centerState.warningColor
                    font.pixelSize: AppTheme.bodySize
                }
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            BusyIndicator {
                objectName: "capabilities.body-progress"
                anchors.centerIn: parent
                visible: centerState.showsBodyProgress
                running: visible
            }

            ListView {
                id: cardList
                anchors.fill: parent
                visible: !centerState.showsBodyProgress
                clip: true
                spacing: 12 * AppTheme.hScale
                model: centerState.cards
                ScrollBar.vertical: ScrollBar {}

                delegate: PluginCard {
                    required property var card
                    width: ListView.view.width
                    plugin: card
                }
            }
        }
    }

    Dialog {
        id: confirmDialog
        objectName: "capabilities.confirm-dialog"
        modal: true
        anchors.centerIn: Overlay.overlay
        title: centerState.confirmationTitle
        // Closing it any other way than with the confirm button is a no.
        onClosed: {
            if (centerState.confirmationOpen)
                centerState.answerConfirmation(false);
        }

        Label {
            text: "能力包包含会以当前用户权限运行的本机程序。请确认来源可信。远程包会校验 HTTPS、大小和 SHA256，但这不等同于系统沙箱。"
            wrapMode: Text.Wrap
            width: Math.min(page.width * 0.8, 420 * AppTheme.wScale)
        }

        footer: DialogButtonBox {
            AppButton {
                Diag.key: "capabilities.cancel"
                text: "取消"
                flat: true
                onClicked: centerState.answerConfirmation(false)
            }
            AppButton {
                Diag.key: "capabilities.confirm"
                text: "确认" + centerState.confirmationAction
                Material.background: AppTheme.primary
                Material.foreground: AppTheme.textOn(AppTheme.primary)
                onClicked: centerState.answerConfirmation(true)
            }
        }
    }
}

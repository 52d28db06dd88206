import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrix

// The favourite, device-settings and naming icon buttons of one listed arm.
RowLayout {
    id: buttons

    required property var entry
    required property DiscoveryScreenState pageState

    spacing: 0

    ToolButton {
        Diag.key: buttons.entry.favoriteKey
        text: buttons.entry.favorite ? "★" : "☆"
        font.pixelSize: AppTheme.titleMediumSize
        Material.foreground: buttons.entry.favorite ? Material.color(Material.Amber) : AppTheme.bodyText
        ToolTip.visible: hovered
        ToolTip.text: buttons.entry.favoriteTooltip
        onClicked: buttons.pageState.toggleFavorite(buttons.entry.serial)
    }
    ToolButton {
        Diag.key: buttons.entry.configKey
        ToolTip.visible: hovered
        ToolTip.text: "设备配置"
        onClicked: buttons.pageState.openDeviceConfig(buttons.entry.controllerId, buttons.entry.serial)
        contentItem: ShellIcon {
            name: "tune"
            color: AppTheme.textOnSurface
        }
    }
    ToolButton {
        Diag.key: buttons.entry.renameKey
        text: "✎"
        font.pixelSize: AppTheme.titleMediumSize
        enabled: buttons.entry.renameEnabled
        ToolTip.visible: hovered
        ToolTip.text: "命名"
        onClicked: buttons.pageState.renameArm(buttons.entry.controllerId, buttons.entry.serial)
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrix

// The quick-connect card of the arm connected last: its name, where and with which firmware, its
// settings summary, a block text, and its settings and connect buttons.
Rectangle {
    id: card

    required property var entry
    required property DiscoveryScreenState pageState

    implicitHeight: row.implicitHeight + 2 * AppTheme.elementSpacing
    radius: AppTheme.cardRadius
    color: AppTheme.card

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: AppTheme.elementSpacing
        spacing: AppTheme.elementSpacing

        Label {
            text: "⟲"
            color: Material.color(Material.Amber)
            font.pixelSize: AppTheme.titleLargeSize
        }
        ColumnLayout {
            Layout.fillWidth: true
            Label {
                text: card.entry.title || ""
                font.bold: true
                font.pixelSize: AppTheme.titleMediumSize
            }
            Label {
                text: card.entry.addressLine || ""
                color: AppTheme.bodyText
                maximumLineCount: 2
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Label {
                text: card.entry.configSummary || ""
                color: AppTheme.bodyText
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            Label {
                visible: (card.entry.blockedText || "") !== ""
                text: card.entry.blockedText || ""
                color: Material.color(Material.Orange)
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
        AppButton {
            Diag.key: card.entry.configKey || ""
            text: "设备配置"
            flat: true
            onClicked: card.pageState.openDeviceConfig(card.entry.controllerId, card.entry.serial)
        }
        AppButton {
            Diag.key: card.entry.connectKey || ""
            text: card.entry.connectLabel || ""
            enabled: card.entry.connectEnabled === true
            Material.background: Qt.rgba(0, 0.74, 0.83, 0.2)
            onClicked: card.pageState.connectArm(card.entry.controllerId, card.entry.serial)
        }
    }
}

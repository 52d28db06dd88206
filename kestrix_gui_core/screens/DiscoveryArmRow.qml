import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrix

// One arm of a multi-arm controller card: its name, serial, settings summary and block text, and its
// favourite, settings, naming and connect controls. Binds to one arm entry of DiscoveryScreenState.
ItemDelegate {
    id: row

    required property var arm
    required property DiscoveryScreenState pageState

    Diag.key: arm.key
    enabled: true
    leftPadding: 3 * AppTheme.elementSpacing
    onClicked: {
        if (arm.connectEnabled)
            pageState.connectArm(arm.controllerId, arm.serial);
    }

    contentItem: RowLayout {
        spacing: AppTheme.elementSpacing

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Label {
                text: row.arm.title
                font.bold: true
                font.pixelSize: AppTheme.bodySize
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            Label {
                text: row.arm.serialLine
                color: AppTheme.bodyText
                font.pixelSize: AppTheme.smallSize
            }
            Label {
                text: row.arm.configSummary
                color: AppTheme.bodyText
                font.pixelSize: AppTheme.smallSize
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            Label {
                visible: row.arm.blockedText !== ""
                text: row.arm.blockedText
                color: Material.color(Material.Orange)
                font.pixelSize: AppTheme.smallSize
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
        DiscoveryArmButtons {
            entry: row.arm
            pageState: row.pageState
        }
        AppButton {
            Diag.key: row.arm.connectKey
            text: row.arm.connectLabel
            enabled: row.arm.connectEnabled
            highlighted: false
            Material.background: Qt.rgba(AppTheme.primary.r, AppTheme.primary.g, AppTheme.primary.b, 0.2)
            onClicked: row.pageState.connectArm(row.arm.controllerId, row.arm.serial)
        }
    }
}

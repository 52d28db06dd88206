import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrix

// One tile of the home panel: icon, title, status line, the plug-in badge and, while the feature cannot be used,
// a lock; centred top to bottom. Every value comes from the tile map of FunctionPanelScreenState.
AbstractButton {
    id: card

    property var tile: ({})

    Diag.key: tile.key || ""
    hoverEnabled: true

    background: Rectangle {
        radius: AppTheme.cardRadius
        color: card.down ? Qt.lighter(AppTheme.card, 1.35) : card.hovered ? Qt.lighter(AppTheme.card, 1.18) : AppTheme.card
        border.color: card.visualFocus ? AppTheme.primary : "transparent"
    }

    contentItem: Item {
        ColumnLayout {
            anchors.centerIn: parent
            width: parent.width - 2 * AppTheme.elementSpacing
            spacing: AppTheme.h(6)

            FunctionPanelIcon {
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: AppTheme.r(40)
                Layout.preferredHeight: AppTheme.r(40)
                name: card.tile.icon || ""
                color: card.tile.iconColor || AppTheme.bodyText
            }
            Label {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: card.tile.title || ""
                font.pixelSize: AppTheme.titleMediumSize
                font.bold: true
                color: card.tile.titleColor || AppTheme.bodyText
                maximumLineCount: 1
                elide: Text.ElideRight
            }
            Label {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: card.tile.statusLine || ""
                font.pixelSize: AppTheme.smallSize
                color: AppTheme.bodyText
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
            Rectangle {
                Layout.alignment: Qt.AlignHCenter
                Layout.maximumWidth: parent.width
                visible: card.tile.hasBadge === true
                implicitWidth: badgeText.implicitWidth + 2 * AppTheme.elementSpacing
                implicitHeight: badgeText.implicitHeight + AppTheme.h(6)
                radius: height / 2
                color: "transparent"
                border.color: card.tile.badgeColor || AppTheme.bodyText

                Label {
                    id: badgeText
                    anchors.centerIn: parent
                    width: Math.min(implicitWidth, parent.parent.width - 2 * AppTheme.elementSpacing)
                    text: card.tile.badgeText || ""
                    color: card.tile.badgeColor || AppTheme.bodyText
                    font.pixelSize: AppTheme.smallSize
                    font.weight: Font.DemiBold
                    elide: Text.ElideRight
                }
            }
            FunctionPanelIcon {
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: AppTheme.r(18)
                Layout.preferredHeight: AppTheme.r(18)
                visible: card.tile.usable === false
                name: "lock"
                color: AppTheme.bodyText
            }
        }
    }
}

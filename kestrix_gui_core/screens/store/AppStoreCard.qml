import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrix

// One sample program of the store: its name, author, description and block count. The whole card is one
// button that opens the program's dialog.
AbstractButton {
    id: card

    property string name
    property string authorText
    property string descriptionText
    property string blockCountText

    readonly property color amber: Material.color(Material.Amber)

    hoverEnabled: true
    padding: AppTheme.w(16)

    background: Rectangle {
        radius: AppTheme.cardRadius
        color: card.down ? Qt.lighter(AppTheme.card, 1.25) : card.hovered ? Qt.lighter(AppTheme.card, 1.12) : AppTheme.card
        border.color: card.visualFocus ? AppTheme.primary : "transparent"
        border.width: 2
    }

    contentItem: ColumnLayout {
        spacing: AppTheme.h(8)

        RowLayout {
            Layout.fillWidth: true
            spacing: AppTheme.w(10)
            Rectangle {
                Layout.preferredWidth: AppTheme.w(36)
                Layout.preferredHeight: AppTheme.w(36)
                radius: AppTheme.r(8)
                color: card.amber
                BlockIcon {
                    anchors.centerIn: parent
                    width: AppTheme.w(22)
                    height: width
                    name: "extension"
                    color: AppTheme.textOn(card.amber)
                }
            }
            Label {
                Layout.fillWidth: true
                text: card.name
                font.pixelSize: AppTheme.titleMediumSize
                font.bold: true
                maximumLineCount: 1
                elide: Text.ElideRight
                color: AppTheme.textOnSurface
            }
        }
        Label {
            Layout.fillWidth: true
            text: card.authorText
            font.pixelSize: AppTheme.smallSize
            elide: Text.ElideRight
            color: AppTheme.bodyText
        }
        Label {
            Layout.fillWidth: true
            Layout.fillHeight: true
            text: card.descriptionText
            font.pixelSize: AppTheme.bodySize
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            verticalAlignment: Text.AlignTop
            color: AppTheme.textOnSurface
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: AppTheme.w(6)
            BlockIcon {
                Layout.preferredWidth: AppTheme.w(16)
                Layout.preferredHeight: AppTheme.w(16)
                name: "extension"
                color: AppTheme.bodyText
                lineWidth: 1.5
            }
            Label {
                Layout.fillWidth: true
                text: card.blockCountText
                font.pixelSize: AppTheme.smallSize
                color: AppTheme.bodyText
            }
            ShellIcon {
                Layout.preferredWidth: AppTheme.w(20)
                Layout.preferredHeight: AppTheme.w(20)
                name: "download"
                color: AppTheme.primary
            }
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrix

// One entry of the log page: level badge, the message (selectable), time and module, and the details
// below when opened. Error and critical entries start open. No state of its own beyond being open.
Pane {
    id: entryCard

    // A card of AppLogScreenState.cards.
    property var card: ({})
    readonly property color levelColor: {
        switch (card.level) {
        case "debug":
            return Material.color(Material.BlueGrey);
        case "info":
            return Material.color(Material.LightBlue);
        case "warning":
            return Material.color(Material.Orange);
        case "error":
            return Material.color(Material.Red, Material.ShadeA200);
        default:
            return Material.color(Material.Red);
        }
    }

    padding: 0
    Material.background: AppTheme.card
    Material.elevation: AppTheme.cardElevation

    ExpansionTile {
        width: parent.width
        Diag.key: entryCard.card.key
        expandable: entryCard.card.hasDetails
        expanded: entryCard.card.initiallyExpanded

        headerContent: [
            Rectangle {
                Layout.alignment: Qt.AlignTop
                implicitWidth: badge.implicitWidth + 2 * AppTheme.elementSpacing
                implicitHeight: badge.implicitHeight + AppTheme.elementSpacing
                radius: AppTheme.buttonRadius
                color: Qt.rgba(entryCard.levelColor.r, entryCard.levelColor.g, entryCard.levelColor.b, 0.16)

                Label {
                    id: badge
                    anchors.centerIn: parent
                    text: entryCard.card.levelLabel
                    font.bold: true
                    color: entryCard.levelColor
                    font.pixelSize: AppTheme.smallSize
                }
            },
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2 * AppTheme.hScale

                TextEdit {
                    Layout.fillWidth: true
                    text: entryCard.card.message
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    color: AppTheme.textOnSurface
                    font.pixelSize: AppTheme.bodySize
                }
                Label {
                    Layout.fillWidth: true
                    text: entryCard.card.subtitle
                    color: AppTheme.bodyText
                    font.pixelSize: AppTheme.smallSize
                    elide: Text.ElideRight
                }
            }
        ]

        TextEdit {
            width: parent.width
            leftPadding: AppTheme.pagePadding
            rightPadding: AppTheme.pagePadding
            bottomPadding: AppTheme.elementSpacing
            text: entryCard.card.detailsText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.WrapAnywhere
            font.family: "monospace"
            font.pixelSize: AppTheme.smallSize
            color: AppTheme.textOnSurface
        }
    }
}

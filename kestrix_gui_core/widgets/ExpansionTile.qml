import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrix

// A row that opens to show more below it: the header row (any items) with an expand marker, and the
// body shown only while expanded. A row without a body to show (expandable false) has no marker and
// does not open. The diagnostics snapshots list it as one control with its expanded state.
Column {
    id: tile

    property bool expanded: false
    property bool expandable: true
    // Items laid out in the header row, before the marker.
    property alias headerContent: headerRow.data
    default property alias body: bodyColumn.data

    ItemDelegate {
        width: tile.width
        padding: AppTheme.elementSpacing
        onClicked: {
            if (tile.expandable)
                tile.expanded = !tile.expanded;
        }

        contentItem: RowLayout {
            spacing: AppTheme.elementSpacing

            RowLayout {
                id: headerRow
                Layout.fillWidth: true
                spacing: AppTheme.elementSpacing
            }
            ShellIcon {
                visible: tile.expandable
                name: tile.expanded ? "expand_less" : "expand_more"
                color: AppTheme.bodyText
                Layout.preferredWidth: 20 * AppTheme.wScale
                Layout.preferredHeight: 20 * AppTheme.wScale
            }
        }
    }

    Column {
        id: bodyColumn
        width: tile.width
        visible: tile.expanded && tile.expandable
    }
}

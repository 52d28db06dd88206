import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrix

// A titled card of the workstation task pages: the title in bold above the content.
Rectangle {
    id: card

    property string title
    default property alias content: cardBody.data

    Layout.fillWidth: true
    implicitHeight: cardColumn.implicitHeight + 2 * AppTheme.pagePadding
    radius: AppTheme.r(20)
    color: "#1A2436"
    border.width: 1
    border.color: Qt.rgba(1, 1, 1, 0.08)

    ColumnLayout {
        id: cardColumn
        x: AppTheme.pagePadding
        y: AppTheme.pagePadding
        width: card.width - 2 * AppTheme.pagePadding
        spacing: AppTheme.elementSpacing * 1.5

        Label {
            Layout.fillWidth: true
            text: card.title
            color: "white"
            font.bold: true
            font.pixelSize: AppTheme.titleMediumSize
            elide: Text.ElideRight
        }
        ColumnLayout {
            id: cardBody
            Layout.fillWidth: true
            spacing: AppTheme.elementSpacing * 1.5
        }
    }
}

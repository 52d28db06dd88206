import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrix

// A panel of the hand-eye calibration page: a rounded dark card whose header shows the icon in cyan and the title
// in white; the content stacks below it.
Rectangle {
    id: card

    property string title
    property string iconName
    default property alias content: body.data

    implicitHeight: column.implicitHeight + 2 * AppTheme.pagePadding
    radius: AppTheme.r(20)
    color: "#1A2436"
    border.width: 1
    border.color: Qt.rgba(1, 1, 1, 0.08)

    ColumnLayout {
        id: column
        x: AppTheme.pagePadding
        y: AppTheme.pagePadding
        width: card.width - 2 * AppTheme.pagePadding
        spacing: AppTheme.elementSpacing * 1.5

        RowLayout {
            spacing: AppTheme.elementSpacing
            ShellIcon {
                name: card.iconName
                color: "#18FFFF"
                Layout.preferredWidth: AppTheme.w(22)
                Layout.preferredHeight: Layout.preferredWidth
            }
            Label {
                Layout.fillWidth: true
                text: card.title
                color: "white"
                font.bold: true
                font.pixelSize: AppTheme.titleMediumSize
                elide: Text.ElideRight
            }
        }

        ColumnLayout {
            id: body
            Layout.fillWidth: true
            spacing: AppTheme.elementSpacing * 1.5
        }
    }
}

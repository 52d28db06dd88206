import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrix

// A summary box of the workstation task pages: the icon and the title, below them the value in large bold
// type and a detail. As wide as the page on a phone, else a fixed width so that the boxes wrap in rows.
Rectangle {
    id: metric

    property color tint: "white"
    property string iconName
    property string title
    property string value
    property string detail
    // The width the box takes on a phone.
    property real availableWidth: AppTheme.w(570)

    width: AppTheme.isMobile ? availableWidth : Math.min(availableWidth, AppTheme.w(AppTheme.isTablet ? 510 : 570))
    implicitHeight: metricColumn.implicitHeight + 2 * AppTheme.pagePadding
    radius: AppTheme.r(16)
    color: "#1A2436"
    border.width: 1
    border.color: Qt.rgba(tint.r, tint.g, tint.b, 0.35)

    ColumnLayout {
        id: metricColumn
        x: AppTheme.pagePadding
        y: AppTheme.pagePadding
        width: metric.width - 2 * AppTheme.pagePadding
        spacing: AppTheme.elementSpacing

        RowLayout {
            Layout.fillWidth: true
            spacing: AppTheme.elementSpacing
            ShellIcon {
                name: metric.iconName
                color: metric.tint
                Layout.preferredWidth: AppTheme.w(20)
                Layout.preferredHeight: Layout.preferredWidth
            }
            Label {
                Layout.fillWidth: true
                text: metric.title
                color: "#CFD8DC"
                font.pixelSize: AppTheme.bodySize
                elide: Text.ElideRight
            }
        }
        Label {
            Layout.fillWidth: true
            text: metric.value
            color: "white"
            font.bold: true
            font.pixelSize: AppTheme.titleLargeSize
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }
        Label {
            Layout.fillWidth: true
            text: metric.detail
            color: Qt.rgba(1, 1, 1, 0.7)
            font.pixelSize: AppTheme.smallSize
            wrapMode: Text.Wrap
            maximumLineCount: 3
            elide: Text.ElideRight
        }
    }
}

import QtQuick
import QtQuick.Controls
import Kestrix

// A small pill with an icon and a text, tinted with its colour.
Rectangle {
    id: chip

    property color tint: "white"
    property string iconName
    property string text

    implicitWidth: chipRow.implicitWidth + 3 * AppTheme.elementSpacing
    implicitHeight: chipRow.implicitHeight + AppTheme.elementSpacing
    radius: height / 2
    color: Qt.rgba(tint.r, tint.g, tint.b, 0.16)
    border.width: 1
    border.color: Qt.rgba(tint.r, tint.g, tint.b, 0.45)

    Row {
        id: chipRow
        anchors.centerIn: parent
        spacing: AppTheme.elementSpacing / 2
        ShellIcon {
            visible: chip.iconName !== ""
            name: chip.iconName
            color: chip.tint
            width: AppTheme.w(16)
            height: width
            anchors.verticalCenter: parent.verticalCenter
        }
        Label {
            text: chip.text
            color: chip.tint
            font.pixelSize: AppTheme.smallSize
            font.weight: Font.DemiBold
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}

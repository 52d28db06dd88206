import QtQuick
import Kestrix

// The page shown where a page needs a connected arm (or is not available yet).
Item {
    id: placeholder

    property string title
    // What the operator can do about it; the shell's tabs that wait for an arm keep the default.
    property string hint: "请先连接设备"

    Column {
        anchors.centerIn: parent
        spacing: 16 * AppTheme.hScale

        ShellIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: "construction"
            color: AppTheme.bodyText
            width: 80 * AppTheme.wScale
            height: width
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            horizontalAlignment: Text.AlignHCenter
            text: placeholder.title + "\n页面开发中"
            color: AppTheme.textOnSurface
            font.pixelSize: 24 * AppTheme.wScale
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: placeholder.hint
            color: AppTheme.bodyText
            font.pixelSize: 16 * AppTheme.wScale
        }
    }
}

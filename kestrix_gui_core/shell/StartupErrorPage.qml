import QtQuick
import Kestrix

// Shown instead of the shell when a start-up step failed, so the operator sees why the window
// stays empty; the failure is in the log as well.
Rectangle {
    id: page

    property string errorText

    color: AppTheme.pageBackground

    Column {
        anchors.centerIn: parent
        width: Math.min(parent.width - 2 * AppTheme.pagePadding, 720 * AppTheme.wScale)
        spacing: 16 * AppTheme.hScale

        ShellIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            name: "error"
            color: AppTheme.error
            width: 64 * AppTheme.wScale
            height: width
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: "应用启动失败"
            color: AppTheme.textOnSurface
            font.pixelSize: AppTheme.titleLargeSize
            font.bold: true
        }
        TextEdit {
            Diag.key: "startup.error-text"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            readOnly: true
            selectByMouse: true
            text: page.errorText
            color: AppTheme.bodyText
            font.pixelSize: AppTheme.bodySize
        }
    }
}

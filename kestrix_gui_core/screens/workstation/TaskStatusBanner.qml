import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrix

// The status banner of the workstation task pages: the error in red when there is one, else the last status
// message in green; hidden when there is neither.
Rectangle {
    id: banner

    property string errorText
    property string statusText
    readonly property bool failed: errorText !== ""
    readonly property color tint: failed ? "#EF4444" : "#22C55E"
    property alias textObjectName: bannerText.objectName

    Layout.fillWidth: true
    visible: failed || statusText !== ""
    implicitHeight: bannerText.implicitHeight + 2 * AppTheme.elementSpacing * 1.5
    radius: AppTheme.r(14)
    color: Qt.rgba(tint.r, tint.g, tint.b, 0.16)
    border.width: 1
    border.color: Qt.rgba(tint.r, tint.g, tint.b, 0.45)

    Label {
        id: bannerText
        x: AppTheme.elementSpacing * 2
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width - 4 * AppTheme.elementSpacing
        text: banner.failed ? banner.errorText : banner.statusText
        color: banner.failed ? "#FCA5A5" : "#86EFAC"
        font.pixelSize: AppTheme.bodySize
        wrapMode: Text.Wrap
    }
}

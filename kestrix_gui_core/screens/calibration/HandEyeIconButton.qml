import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Kestrix

// A button of the calibration panels: its icon, or a small progress ring while its operation runs, before the text.
// Filled buttons take the text colour their fill needs.
AppButton {
    id: button

    property string iconName
    property bool busy: false
    property bool filled: false

    flat: !filled
    highlighted: filled
    Material.accent: AppTheme.primary
    leftPadding: AppTheme.w(18) + 2 * AppTheme.elementSpacing
    Material.foreground: filled ? AppTheme.textOn(AppTheme.primary) : AppTheme.primary

    background: Rectangle {
        implicitHeight: 40
        radius: AppTheme.r(10)
        color: button.filled ? (button.enabled ? AppTheme.primary : "#37474F") : "transparent"
        border.width: button.filled ? 0 : 1
        border.color: button.enabled ? AppTheme.primary : "#546E7A"
    }

    contentItem: Label {
        text: button.text
        color: button.filled ? (button.enabled ? AppTheme.textOn(AppTheme.primary) : "#CFD8DC")
                             : (button.enabled ? AppTheme.primary : "#90A4AE")
        font.pixelSize: AppTheme.bodySize
        font.weight: Font.DemiBold
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    ShellIcon {
        visible: !button.busy
        name: button.iconName
        color: button.contentItem.color
        width: AppTheme.w(18)
        height: width
        anchors.left: parent.left
        anchors.leftMargin: AppTheme.elementSpacing
        anchors.verticalCenter: parent.verticalCenter
    }
    BusyIndicator {
        visible: button.busy
        running: visible
        width: AppTheme.w(20)
        height: width
        anchors.left: parent.left
        anchors.leftMargin: AppTheme.elementSpacing * 0.5
        anchors.verticalCenter: parent.verticalCenter
    }
}

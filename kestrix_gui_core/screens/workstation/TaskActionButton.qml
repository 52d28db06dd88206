import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Kestrix

// A button of the workstation task pages with an icon before its text; outlined ones are flat with a rim.
AppButton {
    id: action

    property string iconName
    property bool outlined: false
    readonly property color rimInk: "#93C5FD"

    highlighted: !outlined
    flat: outlined
    Material.accent: "#1D4ED8"
    leftPadding: AppTheme.w(18) + 2.5 * AppTheme.elementSpacing
    // Latin words keep their case ("人工 Mark Ready"); Material would print them in capitals.
    font.capitalization: Font.MixedCase

    ShellIcon {
        name: action.iconName
        color: !action.enabled ? "#90A4AE" : action.outlined ? action.rimInk : AppTheme.textOn("#1D4ED8")
        width: AppTheme.w(18)
        height: width
        anchors.left: parent.left
        anchors.leftMargin: 1.5 * AppTheme.elementSpacing
        anchors.verticalCenter: parent.verticalCenter
    }
    Rectangle {
        visible: action.outlined
        anchors.fill: parent
        anchors.topMargin: 6
        anchors.bottomMargin: 6
        radius: 4
        color: "transparent"
        border.width: 1
        border.color: action.enabled ? Qt.rgba(0.58, 0.77, 0.99, 0.6) : Qt.rgba(1, 1, 1, 0.2)
    }
}

import QtQuick
import QtQuick.Controls
import Kestrix

// A pill in the colour of its state: the text in the colour over a fill of it at 16 % and a border at 45 %.
Rectangle {
    id: chip

    property string text
    property color tint: "#9E9E9E"

    implicitWidth: label.implicitWidth + 3 * AppTheme.elementSpacing
    implicitHeight: label.implicitHeight + AppTheme.elementSpacing
    radius: height / 2
    color: Qt.rgba(tint.r, tint.g, tint.b, 0.16)
    border.width: 1
    border.color: Qt.rgba(tint.r, tint.g, tint.b, 0.45)

    Label {
        id: label
        anchors.centerIn: parent
        text: chip.text
        color: chip.tint
        font.pixelSize: AppTheme.smallSize
        font.weight: Font.DemiBold
    }
}

import QtQuick
import QtQuick.Controls
import Kestrix

// A small rounded chip reading "label: value", the label part semi-bold.
Rectangle {
    id: chip

    property string label
    property string value

    implicitWidth: text.implicitWidth + 2 * AppTheme.elementSpacing * 1.5
    implicitHeight: text.implicitHeight + AppTheme.elementSpacing
    radius: height / 2
    color: "#263248"

    Label {
        id: text
        anchors.centerIn: parent
        textFormat: Text.StyledText
        text: "<b>" + chip.label + "</b>: " + chip.value
        color: "#EEEEEE"
        font.pixelSize: AppTheme.smallSize
    }
}

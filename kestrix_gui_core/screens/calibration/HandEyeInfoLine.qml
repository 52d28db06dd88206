import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrix

// One line "label: value": the label in grey, the value in white semi-bold.
RowLayout {
    property string label
    property string value

    spacing: 0
    Label {
        text: parent.label + ": "
        color: "#BDBDBD"
        font.pixelSize: AppTheme.bodySize
    }
    Label {
        Layout.fillWidth: true
        text: parent.value
        color: "white"
        font.weight: Font.DemiBold
        font.pixelSize: AppTheme.bodySize
        wrapMode: Text.WrapAnywhere
    }
}

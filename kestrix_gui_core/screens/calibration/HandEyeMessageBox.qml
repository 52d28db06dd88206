import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrix

// A full-width rounded box of guidance text; the neutral form (very dark, light grey text) unless told otherwise.
Rectangle {
    id: box

    property string text
    property color textColor: "#E0E0E0"

    Layout.fillWidth: true
    implicitHeight: label.implicitHeight + 24
    radius: AppTheme.r(12)
    color: "#0B1220"

    Label {
        id: label
        x: 12
        y: 12
        width: box.width - 24
        text: box.text
        color: box.textColor
        wrapMode: Text.Wrap
        lineHeight: 1.5
        font.pixelSize: AppTheme.bodySize
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrix

// A full-width information banner of the connection page: neutral with an info mark, or accent-tinted
// with a check mark when highlighted.
Rectangle {
    id: banner

    property string text
    property bool highlighted: false

    implicitHeight: row.implicitHeight + 2 * AppTheme.elementSpacing
    radius: AppTheme.buttonRadius
    color: highlighted ? Qt.rgba(0.09, 1, 1, 0.12) : Qt.rgba(1, 1, 1, 0.06)
    border.width: highlighted ? 1 : 0
    border.color: AppTheme.secondary

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: AppTheme.elementSpacing
        Label {
            text: banner.highlighted ? "✔" : "ⓘ"
            color: banner.highlighted ? AppTheme.secondary : AppTheme.bodyText
        }
        Label {
            text: banner.text
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }
}

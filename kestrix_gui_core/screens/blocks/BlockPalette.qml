import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrix

// The palette column of the block page: one tile per block type it offers; a tap asks to add that type.
Rectangle {
    id: paletteColumn

    property var items: []
    signal addRequested(string typeName)

    color: AppTheme.surface

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: AppTheme.w(8)
        spacing: AppTheme.h(8)

        Label {
            text: "积木块"
            font.bold: true
            font.pixelSize: AppTheme.sp(14)
        }
        ListView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: AppTheme.h(6)
            model: paletteColumn.items
            delegate: ItemDelegate {
                required property var modelData
                Diag.key: modelData.key
                width: ListView.view.width
                height: AppTheme.h(40)
                padding: AppTheme.w(6)
                background: Rectangle {
                    radius: AppTheme.r(8)
                    color: Qt.rgba(modelData.color.r, modelData.color.g, modelData.color.b, 0.2)
                }
                contentItem: RowLayout {
                    spacing: AppTheme.w(6)
                    BlockIcon {
                        Layout.preferredWidth: AppTheme.w(18)
                        Layout.preferredHeight: AppTheme.w(18)
                        name: modelData.icon
                        color: modelData.color
                    }
                    Label {
                        Layout.fillWidth: true
                        text: modelData.label
                        color: "white"
                        font.pixelSize: AppTheme.sp(12)
                        elide: Text.ElideRight
                    }
                }
                onClicked: paletteColumn.addRequested(modelData.type)
            }
        }
    }
}

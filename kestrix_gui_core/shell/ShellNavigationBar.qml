import QtQuick
import Kestrix

// The bottom navigation bar: one item of fixed width per visible tab, all labels shown.
Rectangle {
    id: bar

    property var items: []
    property int currentIndex: 0
    signal itemTapped(int index)

    color: AppTheme.surface
    implicitHeight: 64 * AppTheme.hScale

    Row {
        anchors.fill: parent

        Repeater {
            model: bar.items

            delegate: Item {
                id: entry

                required property var modelData
                required property int index
                readonly property bool selected: index === bar.currentIndex
                readonly property color tint: selected ? AppTheme.primary : AppTheme.bodyText

                Diag.key: modelData.key
                width: bar.width / Math.max(1, bar.items.length)
                height: bar.height

                Column {
                    anchors.centerIn: parent
                    spacing: 4 * AppTheme.hScale

                    ShellIcon {
                        anchors.horizontalCenter: parent.horizontalCenter
                        name: entry.modelData.icon
                        color: entry.tint
                        width: 24 * AppTheme.wScale
                        height: width
                    }
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: entry.modelData.label
                        color: entry.tint
                        font.pixelSize: 12 * AppTheme.wScale
                    }
                }

                MouseArea {
                    anchors.fill: parent
                    onClicked: bar.itemTapped(entry.index)
                }
            }
        }
    }
}

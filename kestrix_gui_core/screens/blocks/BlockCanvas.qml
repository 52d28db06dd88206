import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrix

// The canvas of the block page: the program's blocks in order, each selectable, deletable and movable by
// its drag handle; a hint while the program has none.
Rectangle {
    id: canvas

    property BlockProgrammingScreenState pageState

    readonly property real rowHeight: AppTheme.h(60)
    readonly property real rowSpacing: AppTheme.h(8)

    color: AppTheme.pageBackground

    ColumnLayout {
        anchors.centerIn: parent
        visible: list.count === 0
        spacing: AppTheme.h(12)
        BlockIcon {
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: AppTheme.w(64)
            Layout.preferredHeight: AppTheme.w(64)
            name: "extension"
            color: AppTheme.bodyText
            lineWidth: 1.5
        }
        Label {
            Layout.alignment: Qt.AlignHCenter
            text: "点击左侧积木块添加到画布"
            color: AppTheme.bodyText
            font.pixelSize: AppTheme.bodySize
        }
    }

    ListView {
        id: list
        anchors.fill: parent
        anchors.margins: AppTheme.w(12)
        clip: true
        spacing: canvas.rowSpacing
        model: canvas.pageState ? canvas.pageState.blocks : null

        delegate: Item {
            id: row
            required property int index
            required property string blockId
            required property int number
            required property string label
            required property string description
            required property string icon
            required property color blockColor
            required property bool selected
            required property bool executing

            width: ListView.view.width
            height: canvas.rowHeight
            z: handleArea.drag.active ? 10 : 0

            Rectangle {
                id: tile
                Diag.key: "blocks.item." + row.blockId
                width: row.width
                height: row.height
                radius: AppTheme.r(10)
                color: Qt.rgba(row.blockColor.r, row.blockColor.g, row.blockColor.b,
                               row.executing ? 0.4 : row.selected ? 0.3 : 0.15)
                border.width: row.selected ? 2 : 1
                border.color: row.selected ? row.blockColor
                                           : Qt.rgba(row.blockColor.r, row.blockColor.g, row.blockColor.b, 0.3)
                scale: handleArea.drag.active ? 1.02 : 1.0

                // Beneath the tile's buttons, so that only taps they leave select the block.
                MouseArea {
                    anchors.fill: parent
                    onClicked: canvas.pageState.selectBlock(row.index)
                }

                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: AppTheme.w(10)
                    anchors.rightMargin: AppTheme.w(6)
                    spacing: AppTheme.w(10)

                    Rectangle {
                        Layout.preferredWidth: AppTheme.w(28)
                        Layout.preferredHeight: AppTheme.w(28)
                        radius: AppTheme.r(6)
                        color: row.blockColor
                        Label {
                            anchors.centerIn: parent
                            text: row.number
                            // White on the darker type colours; the light ones (amber, cyan) take dark text.
                            color: AppTheme.textOn(row.blockColor)
                            font.bold: true
                        }
                    }
                    BlockIcon {
                        Layout.preferredWidth: AppTheme.w(20)
                        Layout.preferredHeight: AppTheme.w(20)
                        name: row.icon
                        color: row.blockColor
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: AppTheme.h(2)
                        Label {
                            Layout.fillWidth: true
                            text: row.label
                            color: "white"
                            font.pixelSize: AppTheme.sp(14)
                            font.weight: Font.DemiBold
                            elide: Text.ElideRight
                        }
                        Label {
                            Layout.fillWidth: true
                            text: row.description
                            color: AppTheme.bodyText
                            font.pixelSize: AppTheme.sp(12)
                            elide: Text.ElideRight
                        }
                    }
                    ToolButton {
                        Diag.key: "blocks.item." + row.blockId + ".delete"
                        Layout.preferredWidth: AppTheme.w(32)
                        Layout.preferredHeight: AppTheme.w(32)
                        ToolTip.text: "删除此积木"
                        ToolTip.visible: hovered
                        onClicked: canvas.pageState.deleteBlock(row.index)
                        BlockIcon {
                            anchors.centerIn: parent
                            width: AppTheme.w(18)
                            height: width
                            name: "close"
                            color: AppTheme.bodyText
                        }
                    }
                    Item {
                        Diag.key: "blocks.drag." + row.blockId
                        Layout.preferredWidth: AppTheme.w(32)
                        Layout.preferredHeight: AppTheme.w(32)
                        BlockIcon {
                            anchors.centerIn: parent
                            width: AppTheme.w(20)
                            height: width
                            name: "drag_handle"
                            color: AppTheme.bodyText
                        }
                        // Only the handle starts a drag; the tile follows the pointer along the list.
                        MouseArea {
                            id: handleArea
                            anchors.fill: parent
                            cursorShape: Qt.SizeVerCursor
                            drag.target: tile
                            drag.axis: Drag.YAxis
                            drag.threshold: 4
                            onReleased: {
                                const stride = canvas.rowHeight + canvas.rowSpacing;
                                const slot = Math.round((row.y + tile.y) / stride);
                                const target = Math.max(0, Math.min(list.count - 1, slot));
                                tile.y = 0;
                                if (target !== row.index) {
                                    canvas.pageState.reorderBlocks(row.index, target);
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrix

// The properties column of the block page: a placeholder without a selection; with one, the header with
// the delete button above the selected block's type and parameter editors.
Rectangle {
    id: panel

    property BlockProgrammingScreenState pageState
    readonly property bool hasSelection: pageState && pageState.selectedIndex >= 0

    color: AppTheme.surface

    ColumnLayout {
        anchors.centerIn: parent
        width: parent.width - 2 * AppTheme.w(12)
        visible: !panel.hasSelection
        spacing: AppTheme.h(8)
        BlockIcon {
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: AppTheme.w(48)
            Layout.preferredHeight: AppTheme.w(48)
            name: "edit_note"
            color: AppTheme.bodyText
            lineWidth: 1.5
        }
        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: "选择一个积木块"
            color: AppTheme.bodyText
            wrapMode: Text.Wrap
        }
        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: "编辑其属性"
            color: AppTheme.bodyText
            wrapMode: Text.Wrap
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: AppTheme.w(12)
        visible: panel.hasSelection
        spacing: AppTheme.h(12)

        RowLayout {
            Layout.fillWidth: true
            Label {
                Layout.fillWidth: true
                text: "属性编辑"
                font.bold: true
                font.pixelSize: AppTheme.sp(16)
            }
            ToolButton {
                Diag.key: "blocks.delete"
                Layout.preferredWidth: AppTheme.w(36)
                Layout.preferredHeight: AppTheme.w(36)
                ToolTip.text: "删除积木"
                ToolTip.visible: hovered
                onClicked: panel.pageState.deleteSelectedBlock()
                BlockIcon {
                    anchors.centerIn: parent
                    width: AppTheme.w(20)
                    height: width
                    name: "delete"
                    color: Material.color(Material.Red)
                }
            }
        }
        ScrollView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            clip: true

            BlockParameterEditors {
                width: parent.width
                pageState: panel.pageState
                typeLabel: panel.pageState ? panel.pageState.selectedTypeLabel : ""
            }
        }
    }
}

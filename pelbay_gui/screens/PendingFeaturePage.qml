import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrix

// The full page the home panel opens for a feature whose page this build does not have yet: the feature's title
// with the way back, over the shell's placeholder.
Page {
    id: page

    Material.theme: Material.Dark

    background: Rectangle {
        color: AppTheme.pageBackground
    }

    header: ToolBar {
        Material.background: AppTheme.surface

        RowLayout {
            anchors.fill: parent
            spacing: 0

            ToolButton {
                Diag.key: "app.pending.back"
                ToolTip.text: "返回"
                ToolTip.visible: hovered
                onClicked: page.StackView.view.pop()

                contentItem: ShellIcon {
                    name: "arrow_back"
                    color: AppTheme.textOnSurface
                }
            }
            Label {
                Layout.fillWidth: true
                Layout.leftMargin: AppTheme.elementSpacing
                text: page.title
                font.pixelSize: AppTheme.titleLargeSize
                color: AppTheme.textOnSurface
                elide: Text.ElideRight
            }
        }
    }

    PlaceholderScreen {
        anchors.fill: parent
        title: page.title
        hint: "当前版本暂未提供此页面"
    }
}

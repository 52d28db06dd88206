import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrix

// The title bar of the workstation task pages: a back control while the page stands on another, and the title.
ToolBar {
    id: bar

    property string title
    // The Diag key of the back control.
    property string backKey
    // The page whose stack the back control pops.
    property Item page

    Material.background: "transparent"
    Material.elevation: 0

    RowLayout {
        anchors.fill: parent
        spacing: 0
        ToolButton {
            Diag.key: bar.backKey
            visible: bar.page !== null && bar.page.StackView.view !== null && bar.page.StackView.view.depth > 1
            ToolTip.text: "返回"
            ToolTip.visible: hovered
            onClicked: bar.page.StackView.view.pop()
            contentItem: ShellIcon {
                name: "arrow_back"
                color: AppTheme.textOnSurface
            }
        }
        Label {
            Layout.fillWidth: true
            Layout.leftMargin: AppTheme.elementSpacing
            text: bar.title
            font.pixelSize: AppTheme.titleLargeSize
            font.weight: Font.DemiBold
            color: AppTheme.textOnSurface
            elide: Text.ElideRight
        }
    }
}

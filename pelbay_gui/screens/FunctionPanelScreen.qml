import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrix

// The home panel "功能中心": the title bar with the store and the capability centre, the banner while no arm is
// connected, and the nine feature tiles. Layout and bindings only; FunctionPanelScreenState decides, and this view
// pushes the pages it asks for.
Item {
    id: root

    // The shell's navigator, on which full pages are pushed, and its notice area, which stays above them. Without a
    // notice area the panel shows its notices itself.
    property StackView shellNavigator: null
    property SnackBarMessenger shellMessenger: null
    readonly property alias panelState: panel

    Material.theme: Material.Dark

    FunctionPanelScreenState {
        id: panel
        messenger: root.shellMessenger
        onPageRequested: (title, page) => root.push(page)
    }

    function push(page) {
        const navigator = root.shellNavigator;
        if (!navigator)
            return;
        // A page that decides itself when it may close (the block page asks about unsaved work) pops itself.
        navigator.push(page);
    }

    Rectangle {
        anchors.fill: parent
        color: AppTheme.pageBackground
    }

    component BarButton: ToolButton {
        property string tip
        Layout.preferredWidth: AppTheme.w(44)
        Layout.preferredHeight: AppTheme.w(44)
        ToolTip.text: tip
        ToolTip.visible: hovered
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: AppTheme.toolbarHeight
            Layout.leftMargin: AppTheme.elementSpacing
            Layout.rightMargin: AppTheme.elementSpacing
            spacing: 0

            BarButton {
                Diag.key: "app.store"
                tip: "应用商城"
                onClicked: panel.openAppStore()
                contentItem: FunctionPanelIcon {
                    name: "store"
                    color: AppTheme.textOnSurface
                }
            }
            Label {
                Layout.fillWidth: true
                Layout.leftMargin: AppTheme.elementSpacing
                text: "功能中心"
                font.pixelSize: AppTheme.titleLargeSize
                font.weight: Font.DemiBold
                color: AppTheme.textOnSurface
                elide: Text.ElideRight
            }
            BarButton {
                Diag.key: "app.capabilities"
                tip: "能力中心"
                onClicked: panel.openCapabilityCenter()
                contentItem: ShellIcon {
                    name: "inventory_2"
                    color: AppTheme.textOnSurface
                }
            }
        }

        Rectangle {
            objectName: "app.disconnected-banner"
            Layout.fillWidth: true
            visible: !panel.connected
            implicitHeight: bannerText.implicitHeight + 2 * AppTheme.elementSpacing
            color: Qt.rgba(0.96, 0.26, 0.21, 0.3)

            Label {
                id: bannerText
                anchors.centerIn: parent
                width: parent.width - 2 * AppTheme.pagePadding
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: "未连接机械臂，无法使用功能"
                color: AppTheme.textOnSurface
                font.pixelSize: AppTheme.bodySize
            }
        }

        GridView {
            id: grid

            readonly property real gap: AppTheme.cardSpacing
            readonly property real tileUnits: AppTheme.isMobile ? 196 : AppTheme.isTablet ? 208 : 220
            readonly property real tileHeight: Math.max(AppTheme.w(tileUnits), AppTheme.h(tileUnits))

            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            // Half a gap around every cell makes the gap between tiles; the rest of the padding is the margin.
            leftMargin: AppTheme.pagePadding - gap / 2
            rightMargin: AppTheme.pagePadding - gap / 2
            topMargin: AppTheme.pagePadding - gap / 2
            bottomMargin: AppTheme.pagePadding - gap / 2
            cellWidth: Math.floor((width - leftMargin - rightMargin) / AppTheme.gridCrossAxisCount)
            cellHeight: tileHeight + gap
            boundsBehavior: Flickable.StopAtBounds
            model: panel.tiles
            ScrollBar.vertical: ScrollBar {}

            delegate: Item {
                width: grid.cellWidth
                height: grid.cellHeight

                FunctionPanelTileCard {
                    anchors.fill: parent
                    anchors.margins: grid.gap / 2
                    tile: model.tile
                    onClicked: panel.tapTile(index)
                }
            }
        }
    }

    OperationPreflightDialog {
        state: panel.preflight
    }

    DiagnosticSnackBarHost {
        messenger: panel.messenger
        visible: root.shellMessenger === null
        z: 2
    }
}

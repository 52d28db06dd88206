import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrix

// The block programming page: the title bar with its program and mode buttons, the program name and the
// run button, then the palette, the canvas and the properties panel side by side. Layout and bindings only;
// every decision is BlockProgrammingScreenState's.
Item {
    id: root

    readonly property alias pageState: blockState
    // A program to start from (a Program from the store) instead of a new one; set when the page is made.
    property var initialProgram

    Material.theme: Material.Dark

    BlockProgrammingScreenState {
        id: blockState
        // A page opened on a navigator leaves it when the operator has chosen how to leave.
        onCloseRequested: {
            if (root.StackView.view && root.StackView.view.currentItem === root)
                root.StackView.view.pop();
        }
    }

    Component.onCompleted: {
        if (initialProgram !== undefined)
            blockState.openProgram(initialProgram);
    }

    Rectangle { anchors.fill: parent; color: AppTheme.pageBackground }

    // A title-bar button: an icon with its tooltip.
    component BarIconButton: ToolButton {
        property string iconName
        property color iconColor: AppTheme.textOnSurface
        property string tip
        Layout.preferredWidth: AppTheme.w(40)
        Layout.preferredHeight: AppTheme.w(40)
        ToolTip.text: tip
        ToolTip.visible: hovered
        BlockIcon {
            anchors.centerIn: parent
            width: AppTheme.w(22)
            height: width
            name: parent.iconName
            color: parent.iconColor
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Title bar.
        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: AppTheme.toolbarHeight
            spacing: 0

            BarIconButton { Diag.key: "blocks.back"; iconName: "arrow_back"; tip: "返回"; onClicked: blockState.exitScreen() }
            Label {
                Layout.fillWidth: true
                Layout.leftMargin: AppTheme.elementSpacing
                text: "积木编程"
                font.pixelSize: AppTheme.titleLargeSize
                elide: Text.ElideRight
            }
            BarIconButton {
                Diag.key: "blocks.gravity"
                iconName: blockState.zeroGravity ? "back_hand_off" : "back_hand"
                tip: blockState.zeroGravity ? "切换到普通模式" : "进入零重力模式"
                onClicked: blockState.toggleZeroGravityMode()
            }
            BarIconButton { Diag.key: "blocks.new"; iconName: "add"; tip: "新建程序"; onClicked: blockState.newProgramRequested() }
            BarIconButton { Diag.key: "blocks.open"; iconName: "folder_open"; tip: "打开程序"; onClicked: blockState.loadProgram() }
            BarIconButton { Diag.key: "blocks.save"; iconName: "save"; tip: "保存程序"; onClicked: blockState.saveProgram() }
            BarIconButton { Diag.key: "blocks.info"; iconName: "info_outline"; tip: "程序信息"; onClicked: blockState.editProgramInfo() }
            BarIconButton { Diag.key: "blocks.upload"; iconName: "cloud_upload"; tip: "上传到商城"; onClicked: blockState.uploadApp() }
            Item { Layout.preferredWidth: AppTheme.w(8) }
        }

        // Tool row: program name, run button, block count.
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: toolRow.implicitHeight + 2 * AppTheme.h(8)
            color: AppTheme.surface

            RowLayout {
                id: toolRow
                anchors.fill: parent
                anchors.leftMargin: AppTheme.pagePadding
                anchors.rightMargin: AppTheme.pagePadding
                spacing: 0

                TextField {
                    Diag.key: "blocks.name"
                    Layout.preferredWidth: AppTheme.w(AppTheme.isMobile ? 150 : AppTheme.isTablet ? 180 : 200)
                    placeholderText: "程序名称"
                    font.pixelSize: AppTheme.sp(14)
                    text: blockState.nameText
                    onTextEdited: blockState.nameText = text
                }
                Item { Layout.preferredWidth: AppTheme.w(16) }
                AppButton {
                    Diag.key: blockState.running ? "blocks.stop" : "blocks.run"
                    readonly property color fill: Material.color(blockState.running ? Material.Red : Material.Green)
                    Material.background: fill
                    Material.foreground: "white"
                    onClicked: blockState.running ? blockState.stopProgram() : blockState.runProgram()
                    contentItem: RowLayout {
                        spacing: AppTheme.w(6)
                        BlockIcon {
                            Layout.preferredWidth: AppTheme.w(18)
                            Layout.preferredHeight: AppTheme.w(18)
                            name: blockState.running ? "stop" : "play_arrow"
                            color: "white"
                        }
                        Label {
                            text: blockState.running ? "停止" : "运行"
                            color: "white"
                            font.pixelSize: AppTheme.bodySize
                        }
                    }
                }
                Item { Layout.fillWidth: true }
                Label {
                    text: blockState.blockCountText
                    color: AppTheme.bodyText
                    font.pixelSize: AppTheme.smallSize
                }
            }
            Rectangle {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: 1
                color: AppTheme.card
            }
        }

        // Body: palette, canvas, properties.
        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            BlockPalette {
                Layout.preferredWidth: AppTheme.w(AppTheme.isMobile ? 100 : AppTheme.isTablet ? 140 : 180)
                Layout.fillHeight: true
                items: blockState.paletteItems
                onAddRequested: (typeName) => blockState.addBlock(typeName)
            }
            BlockCanvas {
                Layout.fillWidth: true
                Layout.fillHeight: true
                pageState: blockState
            }
            BlockPropertiesPanel {
                Layout.preferredWidth: AppTheme.w(AppTheme.isMobile ? 180 : AppTheme.isTablet ? 220 : 280)
                Layout.fillHeight: true
                pageState: blockState
            }
        }
    }

    // The trajectory teaching page, opened above this one by a play-trajectory block's "跳转去录制".
    Loader {
        anchors.fill: parent
        active: blockState.teachingOpen
        z: 1
        sourceComponent: Rectangle {
            color: AppTheme.pageBackground
            ColumnLayout {
                anchors.fill: parent
                spacing: 0
                RowLayout {
                    Layout.fillWidth: true
                    Layout.preferredHeight: AppTheme.toolbarHeight
                    BarIconButton {
                        Diag.key: "blocks.teaching.back"
                        iconName: "arrow_back"
                        tip: "返回"
                        onClicked: blockState.trajectoryTeachingClosed()
                    }
                    Label { text: "轨迹示教"; font.pixelSize: AppTheme.titleLargeSize }
                    Item { Layout.fillWidth: true }
                }
                TrajectoryTeachingScreen {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                }
            }
        }
    }

    BlockExitDialog { pageState: blockState }
    BlockNewProgramDialog { pageState: blockState }
    BlockProgramInfoDialog { pageState: blockState }
    BlockUploadDialog { pageState: blockState }
    OperationPreflightDialog { state: blockState.preflight }

    DiagnosticSnackBarHost { messenger: blockState.messenger }
}

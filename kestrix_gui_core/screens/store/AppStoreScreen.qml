import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrix

// The program store ("应用商城"): the notice that the remote store is still to come, the search over the
// built-in sample programs and their cards. Opened as a full page on the navigator; "下载并使用" puts the
// block page in its place. Layout and bindings only; AppStoreScreenState decides.
Item {
    id: root

    readonly property alias pageState: storeState
    readonly property real gap: AppTheme.w(16)

    Material.theme: Material.Dark

    AppStoreScreenState {
        id: storeState
        onProgramChosen: (program) => root.openBlockPage(program)
    }

    // Going back from the block page returns to whatever opened the store.
    function openBlockPage(program) {
        const navigator = root.StackView.view;
        if (navigator)
            navigator.replace(root, Qt.resolvedUrl("../blocks/BlockProgrammingScreen.qml"), { initialProgram: program });
    }

    Rectangle { anchors.fill: parent; color: AppTheme.pageBackground }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // App bar.
        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: AppTheme.toolbarHeight
            Layout.leftMargin: AppTheme.w(8)
            spacing: 0
            ToolButton {
                Diag.key: "store.back"
                visible: root.StackView.view !== null && root.StackView.view.depth > 1
                Layout.preferredWidth: AppTheme.w(40)
                Layout.preferredHeight: AppTheme.w(40)
                ToolTip.text: "返回"
                ToolTip.visible: hovered
                onClicked: root.StackView.view.pop()
                BlockIcon {
                    anchors.centerIn: parent
                    width: AppTheme.w(22)
                    height: width
                    name: "arrow_back"
                    color: AppTheme.textOnSurface
                }
            }
            Label {
                Layout.fillWidth: true
                Layout.leftMargin: AppTheme.elementSpacing
                text: "应用商城"
                font.pixelSize: AppTheme.titleLargeSize
                elide: Text.ElideRight
                color: AppTheme.textOnSurface
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.margins: AppTheme.pagePadding
            Layout.topMargin: AppTheme.h(8)
            spacing: AppTheme.h(16)

            // The remote store is not there yet.
            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: notice.implicitHeight + 2 * AppTheme.h(14)
                radius: AppTheme.cardRadius
                color: AppTheme.surface
                border.color: Material.color(Material.Amber)
                border.width: 1.5

                RowLayout {
                    id: notice
                    anchors.fill: parent
                    anchors.margins: AppTheme.w(14)
                    spacing: AppTheme.w(12)
                    ShellIcon {
                        Layout.alignment: Qt.AlignTop
                        Layout.preferredWidth: AppTheme.w(26)
                        Layout.preferredHeight: AppTheme.w(26)
                        name: "construction"
                        color: Material.color(Material.Amber)
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: AppTheme.h(4)
                        Label {
                            Layout.fillWidth: true
                            text: "远程商城正在开发中"
                            font.pixelSize: AppTheme.titleMediumSize
                            font.bold: true
                            color: AppTheme.textOnSurface
                        }
                        Label {
                            Layout.fillWidth: true
                            text: "当前页面先提供本地精选任务，方便直接下载到积木编程。远程接口与服务层仍保留，后续可以继续接回联网商城。"
                            wrapMode: Text.Wrap
                            font.pixelSize: AppTheme.bodySize
                            color: AppTheme.bodyText
                        }
                    }
                }
            }

            // Search and the reserved remote button.
            RowLayout {
                Layout.fillWidth: true
                spacing: AppTheme.w(12)
                TextField {
                    id: searchField
                    Diag.key: "store.search"
                    Layout.fillWidth: true
                    leftPadding: searchIcon.width + 2 * AppTheme.elementSpacing
                    placeholderText: "搜索本地任务..."
                    font.pixelSize: AppTheme.bodySize
                    text: storeState.searchText
                    onTextEdited: storeState.searchText = text

                    ShellIcon {
                        id: searchIcon
                        name: "search"
                        color: AppTheme.bodyText
                        width: AppTheme.w(20)
                        height: width
                        anchors.left: parent.left
                        anchors.leftMargin: AppTheme.elementSpacing
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
                AppButton {
                    Diag.key: "store.remote"
                    enabled: false
                    flat: true
                    leftPadding: AppTheme.w(14)
                    rightPadding: AppTheme.w(14)
                    background: Rectangle {
                        implicitHeight: AppTheme.h(40)
                        radius: AppTheme.buttonRadius
                        color: "transparent"
                        border.color: AppTheme.inactiveTrack
                        border.width: 1
                    }
                    contentItem: RowLayout {
                        spacing: AppTheme.w(6)
                        BlockIcon {
                            Layout.preferredWidth: AppTheme.w(18)
                            Layout.preferredHeight: AppTheme.w(18)
                            name: "cloud"
                            color: AppTheme.bodyText
                        }
                        Label {
                            text: "远程接口保留"
                            font.pixelSize: AppTheme.bodySize
                            color: AppTheme.bodyText
                        }
                    }
                }
            }

            // The cards, or the note that nothing matches.
            Item {
                Layout.fillWidth: true
                Layout.fillHeight: true

                GridView {
                    id: grid
                    // One gap wider than the area, so that every cell, the last column's too, is a card and a gap.
                    anchors.fill: parent
                    anchors.rightMargin: -root.gap
                    visible: !storeState.noMatch
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    readonly property int columns: Math.max(1, AppTheme.gridCrossAxisCount)
                    readonly property real cardWidth: cellWidth - root.gap
                    cellWidth: Math.floor(width / columns)
                    cellHeight: cardWidth / 1.2 + root.gap
                    model: storeState.tasks
                    delegate: Item {
                        required property string programId
                        required property string name
                        required property string authorText
                        required property string descriptionText
                        required property string blockCountText
                        required property string key
                        width: grid.cellWidth
                        height: grid.cellHeight
                        AppStoreCard {
                            Diag.key: parent.key
                            width: grid.cardWidth
                            height: grid.cardWidth / 1.2
                            name: parent.name
                            authorText: parent.authorText
                            descriptionText: parent.descriptionText
                            blockCountText: parent.blockCountText
                            onClicked: storeState.openLocalTask(parent.programId)
                        }
                    }
                }

                ColumnLayout {
                    anchors.centerIn: parent
                    visible: storeState.noMatch
                    spacing: AppTheme.h(12)
                    BlockIcon {
                        Layout.alignment: Qt.AlignHCenter
                        Layout.preferredWidth: AppTheme.w(64)
                        Layout.preferredHeight: AppTheme.w(64)
                        name: "manage_search"
                        color: AppTheme.bodyText
                    }
                    Label {
                        Layout.alignment: Qt.AlignHCenter
                        text: "没有匹配的本地任务"
                        font.pixelSize: AppTheme.titleMediumSize
                        color: AppTheme.bodyText
                    }
                }
            }
        }
    }

    AppStoreTaskDialog { pageState: storeState }
}

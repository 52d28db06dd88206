import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Dialogs
import QtQuick.Layouts
import Kestrix

// The log page of the "logs" tab: the application log live, newest first, narrowed by level, module
// and text, with copy, export and a confirmed clear. Layout and bindings only; AppLogScreenState decides.
Page {
    id: page

    readonly property alias logState: logState

    background: Rectangle {
        color: AppTheme.pageBackground
    }

    AppLogScreenState {
        id: logState
        onClearConfirmationOpenChanged: {
            if (clearConfirmationOpen)
                clearDialog.open();
            else
                clearDialog.close();
        }
    }

    header: ToolBar {
        Material.background: AppTheme.surface

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: AppTheme.pagePadding

            Label {
                text: "日志中心"
                font.pixelSize: AppTheme.titleLargeSize
                color: AppTheme.textOnSurface
                Layout.fillWidth: true
            }
            ToolButton {
                Diag.key: "logs.clear"
                enabled: logState.canClear
                ToolTip.text: "清空日志"
                ToolTip.visible: hovered
                onClicked: logState.requestClear()

                contentItem: ShellIcon {
                    name: "delete"
                    color: parent.enabled ? AppTheme.textOnSurface : AppTheme.bodyText
                }
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: AppTheme.pagePadding
        spacing: AppTheme.cardSpacing

        Pane {
            Layout.fillWidth: true
            Material.background: AppTheme.card
            Material.elevation: AppTheme.cardElevation

            ColumnLayout {
                anchors.left: parent.left
                anchors.right: parent.right
                spacing: AppTheme.elementSpacing

                Flow {
                    Layout.fillWidth: true
                    spacing: AppTheme.elementSpacing

                    TextField {
                        id: searchField
                        Diag.key: "logs.search"
                        width: 320 * AppTheme.wScale
                        leftPadding: searchIcon.width + 2 * AppTheme.elementSpacing
                        placeholderText: "搜索错误码、模块或信息"
                        onTextChanged: logState.searchText = text

                        ShellIcon {
                            id: searchIcon
                            name: "search"
                            color: AppTheme.bodyText
                            width: 20 * AppTheme.wScale
                            height: width
                            anchors.left: parent.left
                            anchors.leftMargin: AppTheme.elementSpacing
                            anchors.verticalCenter: parent.verticalCenter
                        }
                    }

                    AppComboBox {
                        id: levelSelector
                        Diag.key: "logs.level"
                        model: logState.levelOptions
                        textRole: "label"
                        currentIndex: logState.levelIndex
                        onActivated: index => logState.selectedLevel = logState.levelOptions[index].value

                        delegate: ItemDelegate {
                            required property var modelData
                            required property int index
                            Diag.key: modelData.key
                            width: ListView.view ? ListView.view.width : implicitWidth
                            text: modelData.label
                            highlighted: levelSelector.highlightedIndex === index
                        }
                    }

                    AppComboBox {
                        id: moduleSelector
                        Diag.key: "logs.module"
                        model: logState.moduleOptions
                        textRole: "label"
                        currentIndex: logState.moduleIndex
                        onActivated: index => logState.selectedModule = logState.moduleOptions[index].value

                        delegate: ItemDelegate {
                            required property var modelData
                            required property int index
                            Diag.key: modelData.key
                            width: ListView.view ? ListView.view.width : implicitWidth
                            text: modelData.label
                            highlighted: moduleSelector.highlightedIndex === index
                        }
                    }

                    AppButton {
                        Diag.key: "logs.copy"
                        text: "复制"
                        enabled: logState.canCopyOrExport
                        onClicked: logState.copyFiltered()

                        ShellIcon {
                            name: "copy"
                            color: parent.enabled ? AppTheme.textOnSurface : AppTheme.bodyText
                            width: 16 * AppTheme.wScale
                            height: width
                            anchors.left: parent.left
                            anchors.leftMargin: AppTheme.elementSpacing
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        leftPadding: 16 * AppTheme.wScale + 2 * AppTheme.elementSpacing
                    }

                    AppButton {
                        Diag.key: "logs.export"
                        text: "导出"
                        enabled: logState.canCopyOrExport
                        onClicked: {
                            exportDialog.selectedFile = exportDialog.currentFolder + "/"
                                    + logState.suggestedExportFileName();
                            exportDialog.open();
                        }

                        ShellIcon {
                            name: "download"
                            color: parent.enabled ? AppTheme.textOnSurface : AppTheme.bodyText
                            width: 16 * AppTheme.wScale
                            height: width
                            anchors.left: parent.left
                            anchors.leftMargin: AppTheme.elementSpacing
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        leftPadding: 16 * AppTheme.wScale + 2 * AppTheme.elementSpacing
                    }
                }

                Label {
                    Layout.fillWidth: true
                    text: logState.summaryText
                    wrapMode: Text.WrapAnywhere
                    font.pixelSize: AppTheme.smallSize
                    color: AppTheme.bodyText
                }
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            Label {
                anchors.centerIn: parent
                visible: logState.filteredCount === 0
                text: "没有符合条件的日志"
                color: AppTheme.bodyText
                font.pixelSize: AppTheme.bodySize
            }

            ListView {
                anchors.fill: parent
                visible: logState.filteredCount > 0
                clip: true
                spacing: 8 * AppTheme.hScale
                model: logState.cards

                delegate: AppLogEntryCard {
                    required property var modelData
                    width: ListView.view.width
                    card: modelData
                }
            }
        }
    }

    FileDialog {
        id: exportDialog
        title: "导出 GUI 日志"
        fileMode: FileDialog.SaveFile
        nameFilters: ["GUI 日志 (*.jsonl)"]
        defaultSuffix: "jsonl"
        onAccepted: logState.exportFiltered(selectedFile)
    }

    Dialog {
        id: clearDialog
        objectName: "logs.clear-dialog"
        modal: true
        anchors.centerIn: Overlay.overlay
        title: "清空 GUI 日志？"
        // Closing it any other way than with a button is a no.
        onClosed: {
            if (logState.clearConfirmationOpen)
                logState.answerClear(false);
        }

        Label {
            text: "这会清除当前 GUI 的本地日志记录，已导出的文件不受影响。"
            wrapMode: Text.Wrap
            width: Math.min(page.width * 0.8, 420 * AppTheme.wScale)
        }

        footer: DialogButtonBox {
            AppButton {
                Diag.key: "logs.clear.cancel"
                text: "取消"
                flat: true
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
            AppButton {
                Diag.key: "logs.clear.confirm"
                text: "清空"
                flat: true
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
        }
        onAccepted: logState.answerClear(true)
        onRejected: logState.answerClear(false)
    }

    // The page's notices, as the messenger shows them one at a time.
    Rectangle {
        id: notice

        readonly property var messenger: logState.messenger

        Diag.key: messenger.currentKey
        visible: messenger.hasCurrent
        z: 10
        color: AppTheme.surface
        radius: AppTheme.cardRadius
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: AppTheme.pagePadding
        width: Math.min(page.width - 2 * AppTheme.pagePadding, noticeText.implicitWidth + 4 * AppTheme.pagePadding)
        height: noticeText.implicitHeight + 2 * AppTheme.elementSpacing

        Label {
            id: noticeText
            anchors.centerIn: parent
            text: notice.messenger.currentLines.join("\n")
            color: AppTheme.textOnSurface
            font.pixelSize: AppTheme.bodySize
        }

        // A tap on the notice puts it away.
        MouseArea {
            anchors.fill: parent
            onClicked: notice.messenger.dismissCurrent("dismiss")
        }
    }
}

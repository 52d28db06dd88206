import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrix

// The camera page ("末端画面"): the live picture of the selected arm's wrist camera, a card that says in plain
// words what the picture is doing, "刷新" and the floating-window switch. Layout and bindings only;
// CameraViewScreenState decides and tells the preview that the page is watched once it is drawn.
Page {
    id: page

    readonly property alias screenState: screenState

    background: Rectangle {
        color: AppTheme.pageBackground
    }

    CameraViewScreenState {
        id: screenState
    }

    Connections {
        target: page.Window.window
        enabled: page.Window.window !== null
        function onFrameSwapped() {
            screenState.pageShown();
        }
    }

    header: ToolBar {
        Material.background: "transparent"
        Material.elevation: 0
        Label {
            anchors.verticalCenter: parent.verticalCenter
            x: AppTheme.pagePadding
            text: "末端画面"
            font.pixelSize: AppTheme.titleLargeSize
            font.weight: Font.DemiBold
            color: AppTheme.textOnSurface
        }
    }

    component Chip: Rectangle {
        property string text
        property color tint: AppTheme.bodyText
        implicitWidth: chipText.implicitWidth + 2 * AppTheme.elementSpacing
        implicitHeight: chipText.implicitHeight + AppTheme.elementSpacing
        radius: height / 2
        color: Qt.rgba(tint.r, tint.g, tint.b, 0.14)
        Label {
            id: chipText
            anchors.centerIn: parent
            text: parent.text
            color: parent.tint
            font.pixelSize: AppTheme.smallSize
        }
    }

    component ActionButton: AppButton {
        property string iconName
        leftPadding: 16 * AppTheme.wScale + 2 * AppTheme.elementSpacing
        ShellIcon {
            name: parent.iconName
            color: parent.enabled ? parent.Material.foreground : AppTheme.bodyText
            width: 16 * AppTheme.wScale
            height: width
            anchors.left: parent.left
            anchors.leftMargin: AppTheme.elementSpacing
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 2 * AppTheme.pagePadding
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            x: AppTheme.pagePadding
            y: AppTheme.pagePadding
            width: scroller.width - 2 * AppTheme.pagePadding
            spacing: AppTheme.cardSpacing

            CameraPreviewViewport {
                id: viewport
                objectName: "cameraViewport"
                Layout.fillWidth: true
                Layout.preferredHeight: (AppTheme.isDesktop ? 420 : AppTheme.isTablet ? 340 : 260) * AppTheme.hScale
                cornerRadius: 20 * AppTheme.rScale
            }

            Rectangle {
                id: statusCard
                objectName: "cameraStatusCard"
                Layout.fillWidth: true
                implicitHeight: cardColumn.implicitHeight + 2 * AppTheme.pagePadding
                radius: AppTheme.cardRadius
                color: AppTheme.card

                ColumnLayout {
                    id: cardColumn
                    anchors.fill: parent
                    anchors.margins: AppTheme.pagePadding
                    spacing: AppTheme.elementSpacing

                    RowLayout {
                        spacing: AppTheme.elementSpacing
                        ShellIcon {
                            name: "info"
                            color: AppTheme.primary
                            width: 20 * AppTheme.wScale
                            height: width
                        }
                        Label {
                            text: "画面状态"
                            font.pixelSize: AppTheme.titleMediumSize
                            font.weight: Font.DemiBold
                            color: AppTheme.textOnSurface
                        }
                    }
                    Label {
                        objectName: "cardSummary"
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        text: screenState.summary
                        color: AppTheme.textOnSurface
                        font.pixelSize: AppTheme.bodySize
                    }
                    Flow {
                        Layout.fillWidth: true
                        spacing: AppTheme.elementSpacing
                        Chip {
                            objectName: "cardBadge"
                            text: screenState.badge
                            tint: AppTheme.primary
                        }
                        Chip {
                            objectName: "cardLastUpdate"
                            text: screenState.lastUpdate
                        }
                        Chip {
                            objectName: "cardRate"
                            visible: screenState.rate !== ""
                            text: screenState.rate
                        }
                        Chip {
                            objectName: "cardWindow"
                            text: screenState.windowText
                        }
                    }
                    Label {
                        objectName: "cardHint"
                        Layout.fillWidth: true
                        visible: screenState.hint !== ""
                        wrapMode: Text.Wrap
                        text: screenState.hint
                        color: AppTheme.bodyText
                        font.pixelSize: AppTheme.smallSize
                    }
                    Flow {
                        Layout.fillWidth: true
                        layoutDirection: Qt.RightToLeft
                        spacing: AppTheme.elementSpacing
                        ActionButton {
                            Diag.key: "camera.window-toggle"
                            iconName: "picture_in_picture"
                            text: screenState.windowButtonText
                            highlighted: screenState.windowShowing
                            enabled: screenState.windowSwitchEnabled
                            onClicked: screenState.toggleWindow()
                        }
                        ActionButton {
                            Diag.key: "camera.refresh"
                            iconName: "refresh"
                            text: "刷新"
                            enabled: screenState.refreshEnabled
                            onClicked: screenState.refresh()
                        }
                    }
                }
            }
        }
    }
}

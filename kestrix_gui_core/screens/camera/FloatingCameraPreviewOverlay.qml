import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrix

// The floating camera preview: a small dark panel over the shell's page with the compact picture, dragged by its
// header, snapped to the edges on release, in three sizes. Fills the page area it is laid over and takes input
// only on the panel. Layout and bindings only; FloatingCameraPreviewOverlayState decides.
Item {
    id: overlay

    signal openCameraPage()

    readonly property alias overlayState: overlayState
    readonly property alias panel: panel

    FloatingCameraPreviewOverlayState {
        id: overlayState
        windowWidth: overlay.Window.window ? overlay.Window.window.width : 0
        windowHeight: overlay.Window.window ? overlay.Window.window.height : 0
        topInset: 0
    }

    component HeaderButton: ToolButton {
        property string iconName
        implicitWidth: 32 * AppTheme.rScale
        implicitHeight: 32 * AppTheme.rScale
        padding: 4
        ToolTip.visible: hovered
        ToolTip.delay: 500
        ShellIcon {
            anchors.centerIn: parent
            name: parent.iconName
            color: "white"
            width: 18 * AppTheme.rScale
            height: width
        }
    }

    component SizeItem: MenuItem {
        property int tier
        Diag.key: "camera.overlay.size." + tier
        text: overlayState.sizeOptions[tier]
        checkable: true
        checked: overlayState.sizeTier === tier
        onTriggered: overlayState.chooseSize(tier)
    }

    Rectangle {
        id: panel
        objectName: "floatingCameraPanel"
        visible: overlayState.showing
        x: overlayState.panelX
        y: overlayState.panelY
        width: overlayState.panelWidth
        height: overlayState.totalHeight
        radius: 16 * AppTheme.rScale
        color: Qt.rgba(0.07, 0.08, 0.10, 0.92)
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.12)

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 8 * AppTheme.rScale
            spacing: 6 * AppTheme.hScale

            Item {
                id: header
                objectName: "floatingCameraHeader"
                Layout.fillWidth: true
                Layout.fillHeight: true

                DragHandler {
                    id: drag
                    target: null
                    // The part of the translation (measured from the press) already handed on.
                    property vector2d handed: Qt.vector2d(0, 0)
                    onActiveChanged: {
                        if (active)
                            handed = Qt.vector2d(0, 0);
                        else
                            overlayState.dragFinished();
                    }
                    onTranslationChanged: {
                        if (!active)
                            return;
                        overlayState.dragBy(translation.x - handed.x, translation.y - handed.y);
                        handed = translation;
                    }
                }

                RowLayout {
                    anchors.fill: parent
                    spacing: 4 * AppTheme.wScale
                    ShellIcon {
                        name: "drag_indicator"
                        color: Qt.rgba(1, 1, 1, 0.6)
                        width: 18 * AppTheme.rScale
                        height: width
                    }
                    Label {
                        Layout.fillWidth: true
                        text: "末端小窗"
                        color: "white"
                        elide: Text.ElideRight
                        font.pixelSize: AppTheme.smallSize
                        font.weight: Font.DemiBold
                    }
                    HeaderButton {
                        id: sizeButton
                        Diag.key: "camera.overlay.size"
                        iconName: "photo_size_select"
                        ToolTip.text: overlayState.sizeTooltip
                        onClicked: sizeMenu.open()
                        Menu {
                            id: sizeMenu
                            y: sizeButton.height
                            SizeItem { tier: 0 }
                            SizeItem { tier: 1 }
                            SizeItem { tier: 2 }
                        }
                    }
                    HeaderButton {
                        Diag.key: "camera.overlay.expand"
                        iconName: "open_in_full"
                        ToolTip.text: "打开完整页面"
                        onClicked: overlay.openCameraPage()
                    }
                    HeaderButton {
                        Diag.key: "camera.overlay.close"
                        iconName: "close"
                        ToolTip.text: "关闭悬浮窗"
                        onClicked: overlayState.close()
                    }
                }
            }

            CameraPreviewViewport {
                id: picture
                objectName: "floatingCameraPicture"
                Layout.fillWidth: true
                Layout.preferredHeight: overlayState.previewHeight
                compact: true
                cornerRadius: 12 * AppTheme.rScale

                TapHandler {
                    onTapped: overlay.openCameraPage()
                }
            }
        }
    }
}

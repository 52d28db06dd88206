import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrix

// The live arm in 3D: the renderer's viewport, its status placeholder, the camera frame button and
// the failure overlay, all over Arm3DViewState.
Item {
    id: root
    property bool showGizmo: false
    property bool gizmoEnabled: true
    property bool showTrajectory: false
    property bool showVrTarget: false
    property var messenger: null
    readonly property alias viewState: state

    Arm3DViewState {
        id: state
        showGizmo: root.showGizmo
        gizmoEnabled: root.gizmoEnabled
        showTrajectory: root.showTrajectory
        showVrTarget: root.showVrTarget
        viewport: viewportHost
        messenger: root.messenger
    }

    GuiDiagnosticsScaleScope {
        anchors.fill: parent
        controlId: "3d.viewport.pinch"

        ArmSceneFocusScope {
            anchors.fill: parent

            // Two-finger scaling zooms the camera; single pointers reach the renderer above it.
            PinchArea {
                anchors.fill: parent
                onPinchUpdated: pinch => state.zoomByPinch(pinch.scale / pinch.previousScale)

                // The repaint boundary of the drawn scene; `identity` changes whenever it is rebuilt.
                Item {
                    id: viewportHost
                    objectName: "arm3dViewport"
                    readonly property int identity: state.viewportIdentity
                    anchors.fill: parent
                    clip: true
                    Diag.key: "3d.viewport"
                }
            }
        }
    }

    Rectangle {
        id: placeholder
        anchors.fill: parent
        visible: state.statusText !== ""
        color: "#0F172A"

        ColumnLayout {
            anchors.centerIn: parent
            width: Math.min(parent.width - 24, 460)
            spacing: 8

            Label {
                Layout.alignment: Qt.AlignHCenter
                text: state.statusIsError ? "\u26A0" : "\u2B22"
                font.pixelSize: 34
                color: state.statusIsError ? "#FDA4AF" : "#93C5FD"
            }
            Label {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: state.statusText
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: state.statusIsError ? "#FDA4AF" : "#93C5FD"
            }
            Label {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                visible: !state.statusIsError
                text: "正在初始化 3D 渲染上下文"
                font.pixelSize: 12
                color: "#BFDBFE"
            }
            AppButton {
                Layout.alignment: Qt.AlignHCenter
                visible: state.statusIsError
                text: "重新加载 3D"
                icon.name: "view-refresh"
                Diag.key: "3d.retry"
                onClicked: state.retry3dRendering()
            }
        }
    }

    AppRoundButton {
        id: calibrationFrameButton
        readonly property bool frameShown: state.calibrationFrameShown && state.calibrationAvailable
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 12
        visible: state.statusText === ""
        enabled: !state.calibrationLoading && state.calibrationAvailable
        Diag.key: "3d.calibration-frame"
        ToolTip.visible: hovered
        ToolTip.text: state.calibrationTooltip
        onClicked: state.toggleCalibrationFrame()
        background: Rectangle {
            radius: height / 2
            color: "#B30F172A"
            border.color: calibrationFrameButton.frameShown
                          ? "#67E8F9"
                          : (state.calibrationAvailable ? "#3DFFFFFF" : "#1FFFFFFF")
        }
        // A drawn camera: filled while the frame shows, outlined otherwise.
        contentItem: Item {
            ShellIcon {
                objectName: "calibrationFrameIcon"
                anchors.centerIn: parent
                width: 22
                height: 22
                visible: !state.calibrationLoading
                name: "camera"
                filled: calibrationFrameButton.frameShown
                cutoutColor: "#0F172A"
                color: calibrationFrameButton.frameShown
                       ? "#67E8F9"
                       : (state.calibrationAvailable ? "#B3FFFFFF" : "#3DFFFFFF")
            }
        }
        BusyIndicator {
            anchors.centerIn: parent
            width: 18
            height: 18
            running: state.calibrationLoading
            visible: running
        }
    }

    Rectangle {
        id: failureOverlay
        anchors.fill: parent
        visible: state.nativeFailureText !== ""
        color: "#E60F172A"

        ColumnLayout {
            anchors.centerIn: parent
            width: Math.min(parent.width - 24, 460)
            spacing: 10

            Label {
                Layout.alignment: Qt.AlignHCenter
                text: "\u26A0"
                font.pixelSize: 42
                color: "#FCA5A5"
            }
            Label {
                Layout.alignment: Qt.AlignHCenter
                text: "3D 渲染异常"
                color: "white"
                font.pixelSize: 18
                font.bold: true
            }
            Label {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: state.nativeFailureText !== "" ? state.nativeFailureText : "原生纹理无法继续显示"
                color: "#FECACA"
            }
            AppButton {
                Layout.alignment: Qt.AlignHCenter
                text: "重新加载 3D"
                icon.name: "view-refresh"
                highlighted: true
                Diag.key: "3d.native-retry"
                onClicked: state.retry3dRendering()
            }
        }
    }
}

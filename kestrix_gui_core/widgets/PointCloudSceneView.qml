import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrix

// The point-cloud scene view over PointCloudSceneViewState: the drawing surface, the legend (top left), the
// interaction hint (bottom left), the loading pill (bottom right) and the placeholder that replaces them all
// while there is no scene, while the renderer starts and when a load failed. The hosting page locks its own
// scrolling while `pointerInside` is set.
Item {
    id: root

    property string scenePath: ""
    property var sceneVersionKey: undefined
    property string highlightedClusterPath: ""
    property string fittedModelPath: ""
    property var fittedPoseMatrix: undefined
    property var overlayFrames: []
    property bool showArmModel: false
    readonly property bool pointerInside: hover.hovered
    readonly property alias viewState: state

    PointCloudSceneViewState {
        id: state
        scenePath: root.scenePath
        sceneVersionKey: root.sceneVersionKey
        highlightedClusterPath: root.highlightedClusterPath
        fittedModelPath: root.fittedModelPath
        fittedPoseMatrix: root.fittedPoseMatrix
        overlayFrames: root.overlayFrames
        showArmModel: root.showArmModel
        viewport: surface
    }

    HoverHandler {
        id: hover
    }

    // The renderer draws into this item at its laid-out size (at least 64 × 64), clipped to the view.
    Item {
        id: surface
        objectName: "pointCloudSurface"
        anchors.fill: parent
        clip: true
        // Under the placeholder (empty, loading the renderer, failed) there is nothing to turn or zoom.
        enabled: state.sceneShown
        Diag.key: "pointcloud.viewport"
    }

    Rectangle {
        id: legend
        objectName: "pointCloudLegend"
        readonly property real maximumWidth: state.legendExpanded ? 320 : 220
        visible: state.sceneShown
        x: 12
        y: 12
        // Expanded it takes its maximum width for the chips to wrap in; collapsed, its header's.
        width: Math.max(0, Math.min(state.legendExpanded ? maximumWidth : legendHeader.implicitWidth + 20,
                                    maximumWidth, root.width - 24))
        height: legendColumn.implicitHeight + 16
        radius: 10
        color: "#CC0F172A"
        border.color: "#1FFFFFFF"

        Column {
            id: legendColumn
            x: 10
            y: 8
            width: legend.width - 20
            spacing: 6

            ItemDelegate {
                id: legendHeader
                width: Math.min(implicitWidth, legendColumn.width)
                height: implicitHeight
                padding: 2
                Diag.key: "pointcloud.legend.toggle"
                onClicked: state.toggleLegend()
                background: Rectangle {
                    radius: 6
                    color: legendHeader.hovered ? "#1AFFFFFF" : "transparent"
                }
                contentItem: Row {
                    spacing: 6
                    Label {
                        text: state.legendExpanded ? "\u25BE" : "\u25B8"
                        color: "#CBD5E1"
                        font.pixelSize: 12
                    }
                    Label {
                        text: "图例"
                        color: "#F1F5F9"
                        font.pixelSize: 12
                        font.bold: true
                    }
                    Label {
                        text: state.legendEntries.length + " 项"
                        color: "#94A3B8"
                        font.pixelSize: 12
                    }
                }
            }

            Flow {
                width: legendColumn.width
                spacing: 6
                visible: state.legendExpanded

                Repeater {
                    model: state.legendEntries
                    delegate: Rectangle {
                        required property var modelData
                        width: chipRow.implicitWidth + 12
                        height: chipRow.implicitHeight + 6
                        radius: height / 2
                        color: "#1AFFFFFF"

                        Row {
                            id: chipRow
                            anchors.centerIn: parent
                            spacing: 5
                            Rectangle {
                                anchors.verticalCenter: parent.verticalCenter
                                width: 8
                                height: 8
                                radius: 4
                                color: modelData.color
                            }
                            Label {
                                text: modelData.label
                                color: "#E2E8F0"
                                font.pixelSize: 11
                            }
                        }
                    }
                }
            }
        }
    }

    Rectangle {
        id: hint
        objectName: "pointCloudHint"
        visible: state.sceneShown
        x: 12
        y: root.height - height - 12
        width: Math.min(hintColumn.implicitWidth + 20, root.width - 24)
        height: hintColumn.implicitHeight + 14
        radius: 10
        color: "#B30F172A"

        Column {
            id: hintColumn
            x: 10
            y: 7
            spacing: 2
            Label {
                text: "交互提示"
                color: "#E2E8F0"
                font.pixelSize: 11
                font.bold: true
            }
            Label {
                text: "滚轮缩放 · 拖拽旋转\n页面滚动已在鼠标进入时自动锁定"
                color: "#94A3B8"
                font.pixelSize: 11
            }
        }
    }

    Rectangle {
        id: loadingPill
        objectName: "pointCloudLoading"
        visible: state.sceneShown && state.loading
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 12
        width: pillRow.implicitWidth + 20
        height: pillRow.implicitHeight + 10
        radius: height / 2
        color: "#CC0F172A"
        border.color: "#1FFFFFFF"

        Row {
            id: pillRow
            anchors.centerIn: parent
            spacing: 6
            BusyIndicator {
                anchors.verticalCenter: parent.verticalCenter
                width: 16
                height: 16
                running: loadingPill.visible
            }
            Label {
                anchors.verticalCenter: parent.verticalCenter
                text: "加载点云..."
                color: "#E2E8F0"
                font.pixelSize: 12
            }
        }
    }

    Rectangle {
        id: placeholder
        objectName: "pointCloudPlaceholder"
        anchors.fill: parent
        visible: state.placeholderText !== ""
        radius: 12
        color: "#0F172A"
        border.color: state.placeholderIsError ? "#EF4444" : "#1FFFFFFF"

        Label {
            anchors.centerIn: parent
            width: parent.width - 32
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: state.placeholderText
            color: state.placeholderIsError ? "#F87171" : "#CBD5E1"
            font.pixelSize: 13
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrix

// The pose tab: the active arm in its 3D view, six pose sliders with their modes, the path editor
// and playback bar in trajectory mode, and the speed mode in the bottom bar. Layout and bindings
// only; every decision is PoseControlScreenState's.
Item {
    id: root

    readonly property alias pageState: poseState
    // One colour per axis in every place of the page: X and RX red, Y and RY green, Z and RZ blue.
    readonly property var axisColors: [Material.color(Material.Red), Material.color(Material.Green),
                                       Material.color(Material.Blue)]
    readonly property var axisLabels: ["X", "Y", "Z", "RX", "RY", "RZ"]

    Material.theme: Material.Dark

    PoseControlScreenState { id: poseState }

    Component.onCompleted: Qt.callLater(poseState.initializeSliders)

    Rectangle { anchors.fill: parent; color: AppTheme.pageBackground }

    Label {
        anchors.centerIn: parent
        visible: !poseState.hasCoordinator
        text: "未连接机器人"
        font.pixelSize: AppTheme.titleMediumSize
    }

    component SegmentButton: AppButton {
        property bool selected: false
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        font.pixelSize: AppTheme.bodySize
        font.bold: selected
        Material.background: selected ? AppTheme.primary : AppTheme.inactive
        Material.foreground: selected ? AppTheme.textOn(AppTheme.primary) : AppTheme.textOnSurface
    }

    // A filled strip behind the segments, so that the whole control is one target.
    component SegmentRow: Rectangle {
        default property alias segments: row.data
        Layout.fillWidth: true
        implicitHeight: row.implicitHeight
        radius: AppTheme.buttonRadius
        color: AppTheme.surface
        RowLayout {
            id: row
            anchors.fill: parent
            spacing: 0
        }
    }

    component AxisSlider: ColumnLayout {
        id: axisSlider
        required property int axis
        Layout.fillWidth: true
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            Rectangle {
                implicitWidth: badge.implicitWidth + AppTheme.elementSpacing
                implicitHeight: implicitWidth
                radius: AppTheme.buttonRadius / 2
                color: root.axisColors[axisSlider.axis % 3]
                Label {
                    id: badge
                    anchors.centerIn: parent
                    text: root.axisLabels[axisSlider.axis]
                    font.bold: true
                    color: AppTheme.textOn(parent.color)
                }
            }
            Item { Layout.fillWidth: true }
            Label {
                text: poseState.valueTexts[axisSlider.axis]
                color: root.axisColors[axisSlider.axis % 3]
                font.bold: true
            }
        }
        Slider {
            Diag.key: "pose.axis." + root.axisLabels[axisSlider.axis].toLowerCase()
            Layout.fillWidth: true
            from: poseState.sliderMinimums[axisSlider.axis]
            to: poseState.sliderMaximums[axisSlider.axis]
            value: isFinite(poseState.sliderValues[axisSlider.axis]) ? poseState.sliderValues[axisSlider.axis] : from
            Material.accent: root.axisColors[axisSlider.axis % 3]
            onPressedChanged: pressed ? poseState.beginDrag(axisSlider.axis) : poseState.endDrag(axisSlider.axis)
            onMoved: poseState.changeAxis(axisSlider.axis, value)
        }
    }

    // Shows the speed mode chosen elsewhere; takes no presses.
    component SpeedChip: Rectangle {
        required property string mode
        property string label
        property color modeColor
        readonly property bool active: poseState.speedMode === mode
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        implicitHeight: chipLabel.implicitHeight + AppTheme.buttonPaddingVertical * 2
        implicitWidth: chipLabel.implicitWidth + AppTheme.buttonPaddingHorizontal * 2
        radius: AppTheme.buttonRadius
        color: active ? modeColor : AppTheme.inactive
        Label {
            id: chipLabel
            anchors.centerIn: parent
            text: parent.label
            font.bold: parent.active
            font.pixelSize: AppTheme.bodySize
            color: AppTheme.textOn(parent.color)
        }
    }

    ColumnLayout {
        anchors.fill: parent
        visible: poseState.hasCoordinator
        spacing: 0

        ToolBar {
            Layout.fillWidth: true
            Label {
                anchors.centerIn: parent
                text: "姿态控制"
                font.pixelSize: AppTheme.titleMediumSize
            }
        }

        // Four parts of the width against five for the controls on a phone, half and half otherwise.
        Item {
            id: body
            Layout.fillWidth: true
            Layout.fillHeight: true

            Rectangle {
                id: viewArea
                objectName: "poseArmViewArea"
                anchors.left: parent.left
                anchors.top: parent.top
                anchors.bottom: parent.bottom
                anchors.margins: AppTheme.elementSpacing
                width: body.width * (AppTheme.isMobile ? 4 / 9 : 0.5) - 2 * AppTheme.elementSpacing
                radius: AppTheme.cardRadius
                color: AppTheme.card
                clip: true

                Arm3DView {
                    anchors.fill: parent
                    showGizmo: false
                    gizmoEnabled: true
                    showTrajectory: false
                    showVrTarget: false
                    messenger: poseState.messenger
                }
            }

            ScrollView {
                id: scroller
                objectName: "poseControlsScroller"
                anchors.left: viewArea.right
                anchors.leftMargin: AppTheme.elementSpacing + AppTheme.cardSpacing
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.bottom: parent.bottom
                contentWidth: availableWidth
                clip: true

                ColumnLayout {
                    width: scroller.availableWidth - AppTheme.elementSpacing
                    spacing: AppTheme.cardSpacing

                    GridLayout {
                        Layout.fillWidth: true
                        Layout.topMargin: AppTheme.elementSpacing
                        columns: 3
                        columnSpacing: AppTheme.elementSpacing
                        rowSpacing: AppTheme.elementSpacing
                        Repeater {
                            model: 6
                            Pane {
                                required property int index
                                Layout.fillWidth: true
                                Layout.preferredWidth: 1
                                Material.background: AppTheme.card
                                ColumnLayout {
                                    width: parent.width
                                    Label {
                                        text: index < 3 ? root.axisLabels[index] + " (m)" : root.axisLabels[index]
                                        color: root.axisColors[index % 3]
                                        font.pixelSize: AppTheme.smallSize
                                    }
                                    Label {
                                        text: poseState.sliderValues[index].toFixed(3) + (index < 3 ? "" : " rad")
                                        font.bold: true
                                        font.pixelSize: AppTheme.bodySize
                                    }
                                }
                            }
                        }
                    }

                    Pane {
                        Layout.fillWidth: true
                        Material.background: AppTheme.card
                        ColumnLayout {
                            width: parent.width
                            spacing: AppTheme.elementSpacing / 2
                            Label { text: "控制模式"; font.bold: true }
                            SegmentRow {
                                Diag.key: "pose.mode"
                                SegmentButton {
                                    text: "绝对位姿"
                                    selected: poseState.poseMode === "absolute"
                                    onClicked: poseState.choosePoseMode("absolute")
                                }
                                SegmentButton {
                                    text: "相对偏移"
                                    selected: poseState.poseMode === "relative"
                                    onClicked: poseState.choosePoseMode("relative")
                                }
                            }
                            Label { text: "规划模式"; font.bold: true }
                            SegmentRow {
                                Diag.key: "pose.planning"
                                SegmentButton {
                                    text: "JOINT"
                                    selected: poseState.planMode === "joint"
                                    onClicked: poseState.choosePlanMode("joint")
                                }
                                SegmentButton {
                                    text: "CARTESIAN"
                                    selected: poseState.planMode === "cartesian"
                                    onClicked: poseState.choosePlanMode("cartesian")
                                }
                            }
                            RowLayout {
                                Layout.fillWidth: true
                                Label { text: "轨迹模式"; font.bold: true; Layout.fillWidth: true }
                                Switch {
                                    Diag.key: "path.enabled"
                                    checked: poseState.trajectoryMode
                                    onToggled: poseState.setTrajectoryMode(checked)
                                }
                            }
                        }
                    }

                    TrajectoryEditor {
                        Layout.fillWidth: true
                        visible: poseState.trajectoryMode
                        editorState: poseState.editor
                    }

                    Loader {
                        objectName: "posePlaybackBarHost"
                        Layout.fillWidth: true
                        active: poseState.trajectoryMode && poseState.controls !== null
                        visible: active
                        sourceComponent: TrajectoryControls { controlsState: poseState.controls }
                    }

                    Pane {
                        Layout.fillWidth: true
                        Material.background: AppTheme.card
                        ColumnLayout {
                            width: parent.width
                            Label { text: "位置控制 (m)"; font.bold: true }
                            AxisSlider { axis: 0 }
                            AxisSlider { axis: 1 }
                            AxisSlider { axis: 2 }
                        }
                    }

                    Pane {
                        Layout.fillWidth: true
                        Material.background: AppTheme.card
                        ColumnLayout {
                            width: parent.width
                            Label { text: "姿态控制 (rad)"; font.bold: true }
                            AxisSlider { axis: 3 }
                            AxisSlider { axis: 4 }
                            AxisSlider { axis: 5 }
                        }
                    }

                    // Lets the last card scroll clear of the bottom bar.
                    Item { Layout.preferredHeight: 120 }
                }
            }
        }

        Pane {
            Layout.fillWidth: true
            Material.background: AppTheme.surface
            RowLayout {
                width: parent.width
                spacing: AppTheme.cardSpacing
                Label { text: "当前速度模式"; font.bold: true }
                SpeedChip {
                    Diag.key: "pose.speed.sport"
                    mode: "sport"
                    label: "运动"
                    modeColor: Material.color(Material.Orange)
                }
                SpeedChip {
                    Diag.key: "pose.speed.normal"
                    mode: "normal"
                    label: "普通"
                    modeColor: Material.color(Material.Blue)
                }
                SpeedChip {
                    Diag.key: "pose.speed.safe"
                    mode: "safe"
                    label: "安全"
                    modeColor: Material.color(Material.Green)
                }
            }
        }
    }

    DiagnosticSnackBarHost { messenger: poseState.messenger }
}

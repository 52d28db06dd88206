import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrix

// The selected block's type and one editor per parameter of that type, with the arm's live values and the
// record buttons where the block takes them from the arm. Layout and bindings only: BlockPropertiesState
// reads the values and applies (or drops) every edit.
ColumnLayout {
    id: editors

    property BlockProgrammingScreenState pageState
    property string typeLabel
    readonly property string type: props.typeName
    readonly property var p: props.params

    spacing: AppTheme.h(12)

    BlockPropertiesState { id: props; pageState: editors.pageState }

    readonly property color cyan: "#00BCD4"
    readonly property color purple: "#9C27B0"

    // A caption above one control.
    component PropertyItem: ColumnLayout {
        id: item
        property string caption
        default property alias content: holder.data
        Layout.fillWidth: true
        spacing: AppTheme.h(4)
        Label { text: item.caption; color: AppTheme.bodyText; font.pixelSize: AppTheme.sp(12) }
        ColumnLayout { id: holder; Layout.fillWidth: true; spacing: AppTheme.h(4) }
    }

    // A slider with its value text at the right.
    component ValueSlider: RowLayout {
        id: valueSlider
        property string key
        property real from
        property real to
        property real value
        property string valueText
        property color valueColor
        property int valueWidth: 50
        signal moved(real value)
        Layout.fillWidth: true
        Slider {
            id: slider
            Diag.key: valueSlider.key
            Layout.fillWidth: true
            from: valueSlider.from
            to: valueSlider.to
            value: valueSlider.value
            // The block decides: the slider goes back to what it stores, which an edit it refused leaves.
            onMoved: {
                valueSlider.moved(value);
                value = Qt.binding(() => valueSlider.value);
            }
        }
        Label {
            Layout.preferredWidth: AppTheme.w(valueSlider.valueWidth)
            text: valueSlider.valueText
            color: valueSlider.valueColor
            font.pixelSize: AppTheme.sp(12)
            horizontalAlignment: Text.AlignRight
        }
    }

    // A full-width button with an icon, cyan with black text.
    component RecordButton: AppButton {
        id: recordButton
        property string iconName: "target"
        property string caption
        Layout.fillWidth: true
        Material.background: editors.cyan
        contentItem: RowLayout {
            spacing: AppTheme.w(6)
            Item { Layout.fillWidth: true }
            BlockIcon {
                Layout.preferredWidth: AppTheme.w(16)
                Layout.preferredHeight: AppTheme.w(16)
                name: recordButton.iconName
                color: "black"
            }
            Label { text: recordButton.caption; color: "black"; font.pixelSize: AppTheme.sp(13) }
            Item { Layout.fillWidth: true }
        }
    }

    // One read-only value with its caption, in a row of the live-value box.
    component LiveValue: ColumnLayout {
        id: live
        property string caption
        property string value
        property string unit
        property color valueColor
        spacing: 0
        Label { text: live.caption; color: AppTheme.bodyText; font.pixelSize: AppTheme.sp(10) }
        Label {
            text: live.value + live.unit
            color: live.valueColor
            font.bold: true
            font.pixelSize: AppTheme.sp(12)
        }
    }

    PropertyItem {
        caption: "类型"
        Label { text: editors.typeLabel; font.pixelSize: AppTheme.bodySize }
    }

    // moveJoint
    PropertyItem {
        visible: editors.type === "moveJoint"
        caption: "当前关节角度"
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: jointFlow.implicitHeight + 2 * AppTheme.h(8)
            radius: AppTheme.w(6)
            color: AppTheme.card
            Flow {
                id: jointFlow
                anchors.fill: parent
                anchors.margins: AppTheme.w(8)
                spacing: AppTheme.w(10)
                Repeater {
                    model: props.jointAngleTexts
                    LiveValue {
                        caption: "J" + (index + 1)
                        value: modelData
                        unit: " rad"
                        valueColor: "#2196F3"
                    }
                }
            }
        }
    }
    PropertyItem {
        visible: editors.type === "moveJoint" && props.allJointsCount > 0
        caption: "联动姿态"
        Label {
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            color: "#81D4FA"
            font.pixelSize: AppTheme.sp(12)
            text: "当前积木将同时发送 " + props.allJointsCount + " 个关节目标；修改单关节参数后会切回单关节模式。"
        }
    }
    RecordButton {
        visible: editors.type === "moveJoint"
        Diag.key: "blocks.joint.record-all"
        caption: "记录联动姿态"
        onClicked: editors.pageState.recordAllJoints()
    }
    PropertyItem {
        visible: editors.type === "moveJoint"
        caption: "关节"
        RowLayout {
            Layout.fillWidth: true
            AppComboBox {
                Diag.key: "blocks.joint.id"
                Layout.fillWidth: true
                model: ["J1", "J2", "J3", "J4", "J5", "J6"]
                readonly property int stored: editors.p.jointId !== undefined ? editors.p.jointId - 1 : 0
                currentIndex: stored
                onActivated: (choice) => {
                    props.chooseJoint(choice + 1);
                    currentIndex = Qt.binding(() => stored);
                }
            }
            ToolButton {
                Diag.key: "blocks.joint.record"
                Layout.preferredWidth: AppTheme.w(36)
                Layout.preferredHeight: AppTheme.w(36)
                ToolTip.text: "记录当前角度"
                ToolTip.visible: hovered
                onClicked: editors.pageState.recordJointAngle(editors.p.jointId !== undefined ? editors.p.jointId : 1)
                BlockIcon { anchors.centerIn: parent; width: AppTheme.w(20); height: width; name: "target"; color: editors.cyan }
            }
        }
    }
    PropertyItem {
        visible: editors.type === "moveJoint"
        caption: "目标角度 (rad)"
        ValueSlider {
            key: "blocks.joint.target"
            from: -Math.PI
            to: Math.PI
            value: editors.p.position !== undefined ? editors.p.position : 0
            valueText: Number(value).toFixed(3) + " rad"
            valueColor: editors.cyan
            valueWidth: 70
            onMoved: (v) => props.setJointTarget(v)
        }
    }

    // moveToPose
    PropertyItem {
        visible: editors.type === "moveToPose"
        caption: "当前末端位姿"
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: poseRow.implicitHeight + 2 * AppTheme.h(8)
            radius: AppTheme.w(6)
            color: AppTheme.card
            RowLayout {
                id: poseRow
                anchors.fill: parent
                anchors.margins: AppTheme.w(8)
                Repeater {
                    model: ["X", "Y", "Z"]
                    LiveValue {
                        Layout.fillWidth: true
                        caption: modelData
                        value: props.poseTexts.length > index ? props.poseTexts[index] : "--"
                        unit: " m"
                        valueColor: editors.purple
                    }
                }
            }
        }
    }
    RecordButton {
        visible: editors.type === "moveToPose"
        Diag.key: "blocks.pose.record"
        caption: "记录当前位姿"
        onClicked: editors.pageState.recordCurrentPose()
    }
    Repeater {
        model: [{ axis: "x", label: "X (m)" }, { axis: "y", label: "Y (m)" }, { axis: "z", label: "Z (m)" }]
        PropertyItem {
            visible: editors.type === "moveToPose"
            caption: modelData.label
            ValueSlider {
                key: "blocks.pose." + modelData.axis
                from: -0.5
                to: 0.5
                value: editors.p[modelData.axis] !== undefined ? editors.p[modelData.axis] : 0
                valueText: Number(value).toFixed(3)
                valueColor: editors.purple
                valueWidth: 55
                onMoved: (v) => props.setParam(modelData.axis, v)
            }
        }
    }
    PropertyItem {
        visible: editors.type === "moveToPose"
        caption: "规划模式"
        RowLayout {
            Diag.key: "blocks.pose.planning"
            Layout.fillWidth: true
            spacing: 0
            Repeater {
                model: [{ value: "joint", label: "JOINT" }, { value: "cartesian", label: "CARTESIAN" }]
                AppButton {
                    Diag.key: "blocks.pose.planning." + modelData.value
                    Layout.fillWidth: true
                    text: modelData.label
                    readonly property bool chosen: editors.p.planMode === modelData.value
                    readonly property color fill: chosen ? editors.cyan : AppTheme.card
                    Material.background: fill
                    Material.foreground: chosen ? "black" : AppTheme.textOnSurface
                    onClicked: props.setParam("planMode", modelData.value)
                }
            }
        }
    }

    // gripper
    PropertyItem {
        visible: editors.type === "gripper"
        caption: "开合度"
        ValueSlider {
            key: "blocks.gripper.position"
            from: 0
            to: 1
            value: editors.p.position !== undefined ? editors.p.position : 0.5
            valueText: props.gripperPercentText
            valueColor: "#4CAF50"
            onMoved: (v) => props.setParam("position", v)
        }
    }

    // wait
    PropertyItem {
        visible: editors.type === "wait"
        caption: "等待时间 (秒)"
        ValueSlider {
            key: "blocks.wait.seconds"
            from: 0.1
            to: 10
            value: editors.p.seconds !== undefined ? editors.p.seconds : 1
            valueText: Number(value).toFixed(1) + "s"
            valueColor: "#FF9800"
            onMoved: (v) => props.setParam("seconds", v)
        }
    }

    // setSpeed
    PropertyItem {
        visible: editors.type === "setSpeed"
        caption: "速度模式"
        AppComboBox {
            Diag.key: "blocks.speed.mode"
            Layout.fillWidth: true
            readonly property var values: ["safe", "normal", "sport"]
            model: ["安全模式 (慢)", "普通模式", "运动模式 (快)"]
            readonly property int stored: Math.max(0, values.indexOf(editors.p.mode))
            currentIndex: stored
            onActivated: (choice) => {
                props.setParam("mode", values[choice]);
                currentIndex = Qt.binding(() => stored);
            }
        }
    }

    // playTrajectory
    PropertyItem {
        visible: editors.type === "playTrajectory" && props.trajectoryItems.length === 0
        caption: "轨迹"
        Label {
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            color: AppTheme.bodyText
            text: "当前还没有已保存轨迹，请先去示教页面录制。"
        }
        RecordButton {
            Diag.key: "blocks.trajectory.record"
            iconName: "play_arrow"
            caption: "跳转去录制"
            onClicked: editors.pageState.openTrajectoryTeaching()
        }
    }
    PropertyItem {
        visible: editors.type === "playTrajectory" && props.trajectoryItems.length > 0
        caption: "选择轨迹"
        AppComboBox {
            Diag.key: "blocks.trajectory.select"
            Layout.fillWidth: true
            model: props.trajectoryItems
            currentIndex: props.trajectoryIndex
            displayText: currentIndex < 0 ? "请选择一条轨迹" : currentText
            onActivated: (choice) => {
                props.chooseTrajectory(choice);
                currentIndex = Qt.binding(() => props.trajectoryIndex);
            }
        }
    }
    PropertyItem {
        visible: editors.type === "playTrajectory" && props.trajectoryItems.length > 0
        caption: "说明"
        Label {
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            color: AppTheme.bodyText
            text: props.trajectoryIndex < 0 ? "请选择一条示教轨迹后再运行程序。" : "运行时会按照示教页保存的轨迹点依次回放。"
        }
    }

    PropertyItem {
        visible: editors.type === "zeroGravity" || editors.type === "backToZero" || editors.type === "backToInitial"
        caption: "说明"
        Label { color: AppTheme.bodyText; text: "此积木无需配置参数" }
    }
}

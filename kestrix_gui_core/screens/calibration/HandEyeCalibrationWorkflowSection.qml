import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrix

// The workflow panel "标定流程": the steps, the session at a glance, the choice of camera, intrinsics profile and
// board, and "开始标定" with "重新标定" once a result exists.
HandEyeSectionCard {
    id: section

    property HandEyeCalibrationScreenState pageState
    readonly property var view: pageState ? pageState.view : ({})

    title: "标定流程"
    iconName: "tune"

    component Choice: AppComboBox {
        id: combo
        property string label
        property var items: []
        // The controller's choice; kept even after the operator's own pick replaced the index.
        property int selectedIndex: -1
        signal chosen(string value)
        Binding on currentIndex {
            value: combo.selectedIndex
        }
        Layout.fillWidth: true
        model: items
        textRole: "text"
        valueRole: "value"
        displayText: currentIndex < 0 ? label : label + "：" + currentText
        onActivated: index => chosen(items[index].value)
    }

    HandEyeMessageBox {
        text: section.view.ready
              ? "1. 选择相机、参数和标定板\n2. 点击“开始标定”进入采样\n3. 按左侧实时画面提示移动标定板并完成计算"
              : "正在准备标定环境。准备完成后，再选择相机和标定板开始采样。"
    }

    Flow {
        Layout.fillWidth: true
        spacing: AppTheme.elementSpacing
        HandEyeMetricChip { label: "会话"; value: section.view.hasSession ? "进行中" : "未开始" }
        HandEyeMetricChip { label: "已采纳"; value: String(section.view.accepted || 0) }
        HandEyeMetricChip { label: "已拒绝"; value: String(section.view.rejected || 0) }
        HandEyeMetricChip { label: "结果"; value: section.view.hasResult ? "已生成" : "未生成" }
    }

    Choice {
        Diag.key: "calibration.camera"
        label: "相机"
        items: section.view.cameras || []
        selectedIndex: section.view.cameraIndex === undefined ? -1 : section.view.cameraIndex
        enabled: section.view.camerasEnabled === true
        onChosen: value => section.pageState.selectCamera(value)
    }
    Choice {
        Diag.key: "calibration.profile"
        label: "相机参数"
        items: section.view.profiles || []
        selectedIndex: section.view.profileIndex === undefined ? -1 : section.view.profileIndex
        enabled: section.view.profilesEnabled === true
        onChosen: value => section.pageState.selectProfile(value)
    }
    Choice {
        Diag.key: "calibration.board"
        label: "标定板"
        items: section.view.boards || []
        selectedIndex: section.view.boardIndex === undefined ? -1 : section.view.boardIndex
        enabled: section.view.boardsEnabled === true
        onChosen: value => section.pageState.selectBoard(value)
    }

    HandEyeMessageBox {
        objectName: "calibration.config-hint"
        visible: text !== ""
        text: section.view.configHint || ""
        color: Qt.rgba(1.0, 0.6, 0.0, 0.15)
        textColor: "#FFCC80"
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: AppTheme.elementSpacing
        HandEyeIconButton {
            Diag.key: "calibration.start"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            filled: true
            text: "开始标定"
            iconName: "play_arrow"
            busy: section.view.startBusy === true
            enabled: section.view.startEnabled === true
            onClicked: section.pageState.startSession()
        }
        HandEyeIconButton {
            Diag.key: "calibration.restart"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            visible: section.view.restartVisible === true
            text: "重新标定"
            iconName: "refresh"
            onClicked: section.pageState.restartCalibration()
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrix

// The status panel "标定状态": the phase, the device, the session and the result at a glance, the current guidance
// and error, and "重新检查".
HandEyeSectionCard {
    id: section

    property HandEyeCalibrationScreenState pageState
    readonly property var view: pageState ? pageState.view : ({})

    title: "标定状态"
    iconName: "dns"

    Flow {
        Layout.fillWidth: true
        spacing: AppTheme.elementSpacing
        HandEyeStatusChip {
            objectName: "calibration.phase-chip"
            text: section.view.phaseLabel || ""
            tint: section.view.phaseColor || "#9E9E9E"
        }
        Label {
            height: parent.children[0].height
            verticalAlignment: Text.AlignVCenter
            text: "设备: " + (section.view.displayName || "")
            color: "#BDBDBD"
            font.pixelSize: AppTheme.bodySize
        }
        HandEyeStatusChip {
            text: section.view.hasSession ? "已采样 " + section.view.sampleTotal : "会话未开始"
            tint: section.view.hasSession ? "#18FFFF" : "#9E9E9E"
        }
        HandEyeStatusChip {
            text: section.view.hasResult ? "结果已生成" : "结果未生成"
            tint: section.view.hasResult ? "#69F0AE" : "#9E9E9E"
        }
    }

    Flow {
        Layout.fillWidth: true
        spacing: AppTheme.elementSpacing
        HandEyeMetricChip { label: "当前设备"; value: section.view.displayName || "" }
        HandEyeMetricChip {
            objectName: "calibration.serial-chip"
            visible: section.view.showSerial === true
            label: "序列号"
            value: section.pageState ? section.pageState.serial : ""
        }
        HandEyeMetricChip { label: "当前状态"; value: section.view.phaseLabel || "" }
        HandEyeMetricChip { label: "已采纳"; value: String(section.view.accepted || 0) }
        HandEyeMetricChip { label: "已拒绝"; value: String(section.view.rejected || 0) }
    }

    HandEyeMessageBox {
        visible: text !== ""
        text: section.view.feedback || ""
    }
    HandEyeMessageBox {
        objectName: "calibration.error"
        visible: text !== ""
        text: section.view.error || ""
        color: Qt.rgba(0.96, 0.26, 0.21, 0.18)
        textColor: "#FF8A80"
    }

    Flow {
        Layout.fillWidth: true
        spacing: AppTheme.elementSpacing * 1.5
        HandEyeIconButton {
            Diag.key: "calibration.refresh"
            text: "重新检查"
            iconName: "refresh"
            onClicked: section.pageState.refresh()
        }
        Label {
            height: parent.children[0].height
            verticalAlignment: Text.AlignVCenter
            text: "退出标定会停止当前标定环境并返回上一页"
            color: "#BDBDBD"
            font.pixelSize: AppTheme.smallSize
        }
    }
}

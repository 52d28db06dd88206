import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrix

// The sampling and results panel "采样与结果": the newest samples with solve, apply and roll back, and the result
// with its matrix; side by side when wide.
HandEyeSectionCard {
    id: section

    property HandEyeCalibrationScreenState pageState
    property bool wide: false
    readonly property var view: pageState ? pageState.view : ({})

    title: "采样与结果"
    iconName: "camera"

    GridLayout {
        Layout.fillWidth: true
        columns: section.wide ? 2 : 1
        columnSpacing: AppTheme.w(AppTheme.isMobile ? 8 : AppTheme.isTablet ? 12 : 16)
        rowSpacing: columnSpacing

        ColumnLayout {
            objectName: "calibration.sample-pane"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            Layout.alignment: Qt.AlignTop
            spacing: AppTheme.elementSpacing

            Label {
                text: "采样记录"
                color: "white"
                font.weight: Font.DemiBold
                font.pixelSize: AppTheme.bodySize
            }
            HandEyeMessageBox {
                visible: (section.view.samples || []).length === 0
                text: "还没有采样记录。开始采样后，系统会在这里显示每次采集结果。"
            }
            Repeater {
                model: section.view.samples || []
                delegate: Rectangle {
                    objectName: "calibration.sample." + modelData.sampleId
                    required property var modelData
                    readonly property color tint: modelData.accepted ? "#69F0AE" : "#FFAB40"
                    Layout.fillWidth: true
                    implicitHeight: sampleRow.implicitHeight + 2 * AppTheme.elementSpacing
                    radius: AppTheme.r(12)
                    color: "#0B1220"
                    border.width: 1
                    border.color: Qt.rgba(tint.r, tint.g, tint.b, 0.35)
                    RowLayout {
                        id: sampleRow
                        anchors.fill: parent
                        anchors.margins: AppTheme.elementSpacing
                        spacing: AppTheme.elementSpacing
                        ShellIcon {
                            name: modelData.accepted ? "check_circle" : "error"
                            color: tint
                            Layout.preferredWidth: AppTheme.w(20)
                            Layout.preferredHeight: Layout.preferredWidth
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Label {
                                Layout.fillWidth: true
                                text: modelData.sampleId
                                color: "white"
                                font.weight: Font.DemiBold
                                font.pixelSize: AppTheme.bodySize
                                elide: Text.ElideRight
                            }
                            Label {
                                Layout.fillWidth: true
                                text: modelData.detail
                                color: "#BDBDBD"
                                font.pixelSize: AppTheme.smallSize
                                wrapMode: Text.Wrap
                            }
                        }
                        Label {
                            visible: modelData.score !== ""
                            text: modelData.score
                            color: "white"
                            font.pixelSize: AppTheme.bodySize
                        }
                    }
                }
            }
            Flow {
                Layout.fillWidth: true
                spacing: AppTheme.elementSpacing
                HandEyeIconButton {
                    Diag.key: "calibration.solve"
                    filled: true
                    text: "计算结果"
                    iconName: "calculate"
                    busy: section.view.solving === true
                    enabled: section.view.solveEnabled === true
                    onClicked: section.pageState.solve()
                }
                HandEyeIconButton {
                    Diag.key: "calibration.apply"
                    text: "应用结果"
                    iconName: "verified"
                    busy: section.view.applying === true
                    enabled: section.view.applyEnabled === true
                    onClicked: section.pageState.applyResult()
                }
                HandEyeIconButton {
                    Diag.key: "calibration.rollback"
                    text: "恢复上一次"
                    iconName: "history"
                    busy: section.view.rollingBack === true
                    enabled: section.view.rollbackEnabled === true
                    onClicked: section.pageState.rollbackResult()
                }
            }
        }

        ColumnLayout {
            objectName: "calibration.result-pane"
            Layout.fillWidth: true
            Layout.preferredWidth: 1
            Layout.alignment: Qt.AlignTop
            spacing: AppTheme.elementSpacing

            Label {
                text: "标定结果"
                color: "white"
                font.weight: Font.DemiBold
                font.pixelSize: AppTheme.bodySize
            }
            HandEyeMessageBox {
                visible: section.view.hasResult !== true
                text: "完成采样并计算后，这里会显示标定结果。"
            }
            Rectangle {
                visible: section.view.hasResult === true
                Layout.fillWidth: true
                implicitHeight: resultColumn.implicitHeight + 2 * AppTheme.elementSpacing * 1.5
                radius: AppTheme.r(12)
                color: "#0B1220"
                ColumnLayout {
                    id: resultColumn
                    x: AppTheme.elementSpacing * 1.5
                    y: AppTheme.elementSpacing * 1.5
                    width: parent.width - 2 * x
                    spacing: AppTheme.elementSpacing * 0.5
                    HandEyeInfoLine { Layout.fillWidth: true; label: "结果编号"; value: section.view.resultId || "" }
                    HandEyeInfoLine { Layout.fillWidth: true; label: "平均误差"; value: section.view.rms || "" }
                    HandEyeInfoLine { Layout.fillWidth: true; label: "位置误差"; value: section.view.positionError || "" }
                    HandEyeInfoLine { Layout.fillWidth: true; label: "姿态误差"; value: section.view.angleError || "" }
                    HandEyeInfoLine { Layout.fillWidth: true; label: "采样数量"; value: section.view.resultSamples || "" }
                    Label {
                        visible: (section.view.matrix || "") !== ""
                        Layout.topMargin: AppTheme.elementSpacing
                        text: "标定矩阵"
                        color: "#BDBDBD"
                        font.pixelSize: AppTheme.smallSize
                    }
                    TextEdit {
                        objectName: "calibration.matrix"
                        visible: (section.view.matrix || "") !== ""
                        Layout.fillWidth: true
                        readOnly: true
                        selectByMouse: true
                        text: section.view.matrix || ""
                        color: "#E0E0E0"
                        selectionColor: AppTheme.primary
                        font.family: "monospace"
                        font.pixelSize: 12
                        wrapMode: TextEdit.NoWrap
                    }
                }
            }
        }
    }
}

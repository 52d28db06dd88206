import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrix

// The hand-eye calibration page "手眼标定", pushed as a full page by the home panel: no arm, the camera configured
// as absent, or the calibration with its live picture and three workflow panels. Layout and bindings only;
// HandEyeCalibrationScreenState decides, runs the way out and asks for the page to close.
Page {
    id: page

    readonly property alias screenState: screenState
    readonly property var view: screenState.view
    readonly property real bodyWidth: width - 2 * AppTheme.pagePadding
    readonly property real gap: AppTheme.w(AppTheme.isMobile ? 8 : AppTheme.isTablet ? 12 : 16)

    Material.theme: Material.Dark

    background: Rectangle {
        color: AppTheme.pageBackground
    }

    HandEyeCalibrationScreenState {
        id: screenState
        onLeaveRequested: page.leave()
    }

    function leave() {
        const navigator = page.StackView.view;
        if (navigator && navigator.depth > 1)
            navigator.pop();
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

        RowLayout {
            anchors.fill: parent
            anchors.rightMargin: AppTheme.pagePadding
            spacing: 0

            ToolButton {
                Diag.key: "calibration.back"
                visible: page.StackView.view !== null && page.StackView.view.depth > 1
                enabled: !screenState.exiting
                ToolTip.text: "返回"
                ToolTip.visible: hovered
                // Back runs the same way out as the exit, without asking: the arm must end held either way.
                onClicked: screenState.canExit() ? screenState.confirmExit() : page.leave()
                contentItem: ShellIcon {
                    name: "arrow_back"
                    color: AppTheme.textOnSurface
                }
            }
            Label {
                Layout.fillWidth: true
                Layout.leftMargin: AppTheme.elementSpacing
                text: "手眼标定"
                font.pixelSize: AppTheme.titleLargeSize
                font.weight: Font.DemiBold
                color: AppTheme.textOnSurface
                elide: Text.ElideRight
            }
            AppButton {
                id: exitButton
                Diag.key: "calibration.exit"
                visible: screenState.pageMode === HandEyeCalibrationScreenState.Calibration
                enabled: !screenState.exiting
                flat: true
                text: "退出标定"
                leftPadding: AppTheme.w(18) + 2 * AppTheme.elementSpacing
                onClicked: {
                    if (screenState.canExit())
                        exitDialog.open();
                }
                contentItem: Label {
                    text: exitButton.text
                    color: exitButton.enabled ? "#FF5252" : "#90A4AE"
                    font.pixelSize: AppTheme.bodySize
                    font.weight: Font.DemiBold
                    verticalAlignment: Text.AlignVCenter
                }
                ShellIcon {
                    visible: !screenState.exiting
                    name: "close"
                    color: "#FF5252"
                    width: AppTheme.w(18)
                    height: width
                    anchors.left: parent.left
                    anchors.leftMargin: AppTheme.elementSpacing
                    anchors.verticalCenter: parent.verticalCenter
                }
                BusyIndicator {
                    objectName: "calibration.exit-progress"
                    visible: screenState.exiting
                    running: visible
                    width: AppTheme.w(22)
                    height: width
                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
        }
    }

    Dialog {
        id: exitDialog
        objectName: "calibration.exit-dialog"
        modal: true
        anchors.centerIn: parent
        width: Math.min(page.width * 0.9, AppTheme.w(460))
        title: "退出手眼标定"
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

        contentItem: ColumnLayout {
            Label {
                Layout.fillWidth: true
                text: "退出后会结束当前标定环境，并返回上一页。确定现在退出吗？"
                wrapMode: Text.Wrap
                color: AppTheme.textOnSurface
                font.pixelSize: AppTheme.bodySize
            }
        }
        footer: DialogButtonBox {
            AppButton {
                Diag.key: "calibration.exit-cancel"
                text: "取消"
                flat: true
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
            AppButton {
                Diag.key: "calibration.exit-confirm"
                text: "退出标定"
                highlighted: true
                Material.accent: "#FF5252"
                Material.foreground: AppTheme.textOn("#FF5252")
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
        }
        onAccepted: screenState.confirmExit()
    }

    // No arm selected when the page opened.
    ColumnLayout {
        objectName: "calibration.disconnected"
        visible: screenState.pageMode === HandEyeCalibrationScreenState.Disconnected
        anchors.centerIn: parent
        width: Math.min(parent.width - 2 * AppTheme.pagePadding, AppTheme.w(520))
        spacing: AppTheme.elementSpacing * 2
        ShellIcon {
            Layout.alignment: Qt.AlignHCenter
            name: "videocam_off"
            color: "#9E9E9E"
            Layout.preferredWidth: AppTheme.w(72)
            Layout.preferredHeight: Layout.preferredWidth
        }
        Label {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: "请先连接机械臂后再进入手眼标定"
            color: "#BDBDBD"
            font.pixelSize: AppTheme.bodySize
        }
    }

    // The arm's camera is configured as absent.
    HandEyeSectionCard {
        objectName: "calibration.camera-disabled"
        visible: screenState.pageMode === HandEyeCalibrationScreenState.CameraDisabled
        anchors.centerIn: parent
        width: Math.min(parent.width - 2 * AppTheme.pagePadding, AppTheme.w(520))
        title: "当前设备未连接相机"
        iconName: "videocam_off"
        HandEyeInfoLine { Layout.fillWidth: true; label: "当前设备"; value: screenState.serial }
        HandEyeInfoLine { Layout.fillWidth: true; label: "设备配置"; value: "末端相机已设为未连接" }
        HandEyeMessageBox {
            text: "如需查看末端画面或进行手眼标定，请返回连接页，在“设备配置”中把末端相机改为“自动检测”或“已连接相机”。"
        }
    }

    Flickable {
        id: scroller
        objectName: "calibration.scroller"
        visible: screenState.pageMode === HandEyeCalibrationScreenState.Calibration
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 2 * AppTheme.pagePadding
        clip: true
        boundsBehavior: Flickable.DragOverBounds
        ScrollBar.vertical: ScrollBar {}

        // Pulled down past the top and let go: the workflow is checked again.
        property bool pulled: false
        onContentYChanged: if (dragging && contentY < -AppTheme.h(80)) pulled = true
        onDraggingChanged: {
            if (!dragging && pulled) {
                pulled = false;
                screenState.refresh();
            }
        }

        ColumnLayout {
            id: column
            x: AppTheme.pagePadding
            y: AppTheme.pagePadding
            width: page.bodyWidth
            spacing: AppTheme.cardSpacing

            HandEyeCalibrationRuntimeSection {
                objectName: "calibration.runtime-section"
                Layout.fillWidth: true
                pageState: screenState
            }

            GridLayout {
                objectName: "calibration.middle-row"
                Layout.fillWidth: true
                columns: page.bodyWidth >= 1040 ? 2 : 1
                columnSpacing: page.gap
                rowSpacing: AppTheme.cardSpacing

                HandEyeSectionCard {
                    id: previewSection
                    objectName: "calibration.preview-section"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 11
                    Layout.alignment: Qt.AlignTop
                    title: "末端画面"
                    iconName: "camera"

                    Rectangle {
                        id: viewport
                        objectName: "calibration.viewport"
                        Layout.fillWidth: true
                        Layout.preferredHeight: AppTheme.h(240)
                        color: "black"
                        radius: AppTheme.r(12)
                        border.width: 1
                        border.color: Qt.rgba(1, 1, 1, 0.12)
                        clip: true

                        CameraFrameItem {
                            objectName: "calibration.frame"
                            anchors.fill: parent
                            anchors.margins: 1
                            visible: screenState.hasFrame
                            image: screenState.frame
                            fitWhole: true
                            cornerRadius: Math.max(0, viewport.radius - 1)
                        }
                        // The display brightness: the colour matrix scales red, green and blue alike, which over an
                        // opaque picture is black laid over it at 1 - brightness.
                        Rectangle {
                            objectName: "calibration.brightness-filter"
                            anchors.fill: parent
                            visible: screenState.hasFrame
                            color: "black"
                            radius: viewport.radius
                            opacity: 1 - screenState.brightnessColorMatrix[0]
                        }
                        ColumnLayout {
                            anchors.centerIn: parent
                            width: parent.width - 2 * AppTheme.pagePadding
                            visible: !screenState.hasFrame
                            spacing: AppTheme.elementSpacing
                            BusyIndicator {
                                Layout.alignment: Qt.AlignHCenter
                                visible: screenState.waitingForFrame
                                running: visible
                            }
                            ShellIcon {
                                Layout.alignment: Qt.AlignHCenter
                                visible: !screenState.waitingForFrame
                                name: "camera_iris"
                                color: "#9E9E9E"
                                Layout.preferredWidth: AppTheme.w(40)
                                Layout.preferredHeight: Layout.preferredWidth
                            }
                            Label {
                                Layout.fillWidth: true
                                horizontalAlignment: Text.AlignHCenter
                                wrapMode: Text.Wrap
                                lineHeight: 1.5
                                text: page.view.phaseHint || ""
                                color: "#BDBDBD"
                                font.pixelSize: AppTheme.bodySize
                            }
                        }
                        Rectangle {
                            x: AppTheme.elementSpacing * 1.5
                            y: AppTheme.elementSpacing * 1.5
                            width: liveLabel.implicitWidth + 2 * AppTheme.elementSpacing * 1.5
                            height: liveLabel.implicitHeight + AppTheme.elementSpacing
                            radius: height / 2
                            color: Qt.rgba(0, 0, 0, 0.72)
                            Label {
                                id: liveLabel
                                objectName: "calibration.live-label"
                                anchors.centerIn: parent
                                text: screenState.liveFrameReceived ? "末端相机实时画面" : "等待实时画面"
                                color: "white"
                                font.pixelSize: AppTheme.smallSize
                            }
                        }
                    }

                    Label {
                        text: "显示亮度"
                        color: "white"
                        font.weight: Font.DemiBold
                        font.pixelSize: AppTheme.bodySize
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: AppTheme.elementSpacing
                        ShellIcon {
                            name: "brightness"
                            color: "#BDBDBD"
                            Layout.preferredWidth: AppTheme.w(20)
                            Layout.preferredHeight: Layout.preferredWidth
                        }
                        Slider {
                            Diag.key: "calibration.brightness"
                            Layout.fillWidth: true
                            from: 0.55
                            to: 1.0
                            stepSize: 0.05
                            snapMode: Slider.SnapAlways
                            onMoved: screenState.brightness = value
                            // Follows the page's brightness also after the operator moved it (the reset button).
                            Binding on value {
                                value: screenState.brightness
                            }
                            ToolTip.text: screenState.brightnessText
                            ToolTip.visible: pressed
                        }
                        Label {
                            objectName: "calibration.brightness-text"
                            text: screenState.brightnessText
                            color: "white"
                            font.pixelSize: AppTheme.bodySize
                        }
                    }
                    AppButton {
                        Diag.key: "calibration.brightness-reset"
                        Layout.alignment: Qt.AlignRight
                        flat: true
                        text: "恢复默认亮度"
                        enabled: screenState.brightnessResetEnabled
                        onClicked: screenState.resetBrightness()
                    }
                    Label {
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        text: "默认显示与末端画面一致；这里的调节只影响当前界面显示，不会修改相机曝光或标定结果。"
                        color: "#BDBDBD"
                        font.pixelSize: AppTheme.smallSize
                    }

                    Label {
                        text: "画面提示"
                        color: "white"
                        font.weight: Font.DemiBold
                        font.pixelSize: AppTheme.bodySize
                    }
                    HandEyeMessageBox {
                        objectName: "calibration.picture-hint"
                        text: page.view.metricsHint || ""
                    }
                    Flow {
                        Layout.fillWidth: true
                        spacing: AppTheme.elementSpacing
                        HandEyeMetricChip { label: "清晰度"; value: page.view.sharpness || "--" }
                        HandEyeMetricChip { label: "画面亮度"; value: page.view.exposure || "--" }
                        HandEyeMetricChip { label: "识别点"; value: page.view.corners || "--" }
                        HandEyeMetricChip { label: "姿态同步"; value: page.view.poseFreshness || "--" }
                        HandEyeMetricChip { label: "标定板"; value: page.view.boardDetected || "未识别" }
                        HandEyeMetricChip { label: "相机模式"; value: screenState.cameraModeText }
                    }
                }

                HandEyeCalibrationWorkflowSection {
                    objectName: "calibration.workflow-section"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 9
                    Layout.alignment: Qt.AlignTop
                    pageState: screenState
                }
            }

            HandEyeCalibrationSamplingSection {
                objectName: "calibration.sampling-section"
                Layout.fillWidth: true
                pageState: screenState
                wide: page.bodyWidth >= 1180
            }
        }
    }

    DiagnosticSnackBarHost {
        messenger: screenState.messenger
        z: 2
    }
}

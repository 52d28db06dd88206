import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrix

// The interaction tab: the active arm in its 3D view with the gizmo, and below it the enable button, the
// return to the initial pose and the gizmo's two modes. Layout and bindings only; every decision is
// InteractiveControlScreenState's.
Item {
    id: root

    readonly property alias pageState: interactiveState
    readonly property alias armView: armView
    readonly property color heldColor: Material.color(Material.Green)
    readonly property color idleColor: Material.color(Material.Amber)
    readonly property color modeColor: Material.color(Material.Cyan)

    Material.theme: Material.Dark

    InteractiveControlScreenState {
        id: interactiveState
        view: armView.viewState
    }

    Rectangle { anchors.fill: parent; color: AppTheme.pageBackground }

    Label {
        anchors.centerIn: parent
        visible: !interactiveState.hasCoordinator
        text: "未连接机器人"
        font.pixelSize: AppTheme.titleMediumSize
    }

    component ModeButton: AppButton {
        property bool selected: false
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        font.pixelSize: AppTheme.bodySize
        font.bold: selected
        Material.background: selected ? root.modeColor : AppTheme.inactive
        Material.foreground: AppTheme.textOn(selected ? root.modeColor : AppTheme.inactive)
    }

    ColumnLayout {
        anchors.fill: parent
        visible: interactiveState.hasCoordinator
        spacing: 0

        ToolBar {
            Layout.fillWidth: true
            Label {
                anchors.centerIn: parent
                text: "交互控制"
                font.pixelSize: AppTheme.titleMediumSize
            }
        }

        Rectangle {
            id: viewArea
            objectName: "interactiveViewArea"
            Diag.key: "interactive.viewport"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.margins: AppTheme.elementSpacing
            radius: AppTheme.cardRadius
            color: AppTheme.card
            clip: true

            Arm3DView {
                id: armView
                anchors.fill: parent
                showGizmo: true
                gizmoEnabled: interactiveState.gizmoEnabled
                showTrajectory: false
                showVrTarget: false
                messenger: interactiveState.messenger
            }

            Rectangle {
                anchors.top: parent.top
                anchors.right: parent.right
                anchors.margins: AppTheme.elementSpacing
                width: hint.implicitWidth + AppTheme.elementSpacing * 2
                height: hint.implicitHeight + AppTheme.elementSpacing
                radius: AppTheme.buttonRadius
                color: AppTheme.surface
                Label {
                    id: hint
                    anchors.centerIn: parent
                    text: interactiveState.hintText
                    font.pixelSize: AppTheme.smallSize
                    color: AppTheme.textOnSurface
                }
            }
        }

        ScrollView {
            id: panel
            objectName: "interactiveControlsPanel"
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(panelColumn.implicitHeight + AppTheme.elementSpacing, root.height * 0.42)
            contentWidth: availableWidth
            clip: true

            ColumnLayout {
                id: panelColumn
                width: panel.availableWidth - AppTheme.elementSpacing * 2
                x: AppTheme.elementSpacing
                spacing: AppTheme.elementSpacing

                RowLayout {
                    Layout.fillWidth: true
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Label {
                            text: interactiveState.statusTitle
                            color: interactiveState.held ? root.heldColor : root.idleColor
                            font.bold: true
                            font.pixelSize: AppTheme.bodySize
                        }
                        Label {
                            Layout.fillWidth: true
                            text: interactiveState.statusDetail
                            wrapMode: Text.Wrap
                            font.pixelSize: AppTheme.smallSize
                            color: AppTheme.bodyText
                        }
                    }
                    AppButton {
                        id: enableButton
                        Diag.key: "interactive-arm-enable-button"
                        readonly property color fill: interactiveState.held ? AppTheme.error : root.heldColor
                        text: interactiveState.enableButtonText
                        enabled: interactiveState.enableButtonEnabled
                        font.pixelSize: AppTheme.bodySize
                        Material.background: interactiveState.busy ? AppTheme.inactive : fill
                        Material.foreground: AppTheme.textOn(interactiveState.busy ? AppTheme.inactive : fill)
                        onClicked: interactiveState.pressEnableButton()
                        BusyIndicator {
                            anchors.verticalCenter: parent.verticalCenter
                            anchors.left: parent.left
                            height: parent.height * 0.5
                            width: height
                            visible: interactiveState.busy
                            running: visible
                        }
                    }
                }

                Pane {
                    Layout.fillWidth: true
                    Layout.bottomMargin: AppTheme.elementSpacing
                    Material.background: AppTheme.card
                    ColumnLayout {
                        width: parent.width
                        spacing: AppTheme.elementSpacing
                        RowLayout {
                            Layout.fillWidth: true
                            Label {
                                Layout.fillWidth: true
                                text: "控制模式"
                                font.bold: true
                                font.pixelSize: AppTheme.bodySize
                            }
                            AppButton {
                                Diag.key: "interactive.initial"
                                text: interactiveState.returning ? "返回中" : "返回初始位"
                                enabled: interactiveState.returnEnabled
                                font.pixelSize: AppTheme.bodySize
                                onClicked: interactiveState.returnToInitial()
                                BusyIndicator {
                                    anchors.verticalCenter: parent.verticalCenter
                                    anchors.left: parent.left
                                    height: parent.height * 0.5
                                    width: height
                                    visible: interactiveState.returning
                                    running: visible
                                }
                            }
                        }
                        Label {
                            Layout.fillWidth: true
                            visible: !interactiveState.hasInitialPose
                            text: "设备未提供初始姿态，请重新连接获取"
                            wrapMode: Text.Wrap
                            font.pixelSize: AppTheme.smallSize
                            color: root.idleColor
                        }
                        RowLayout {
                            Layout.fillWidth: true
                            spacing: AppTheme.elementSpacing
                            ModeButton {
                                Diag.key: "interactive.mode.translate"
                                text: "平移模式"
                                selected: interactiveState.gizmoMode === "translate"
                                enabled: interactiveState.gizmoEnabled
                                onClicked: interactiveState.chooseMode("translate")
                            }
                            ModeButton {
                                Diag.key: "interactive.mode.rotate"
                                text: "旋转模式"
                                selected: interactiveState.gizmoMode === "rotate"
                                enabled: interactiveState.gizmoEnabled
                                onClicked: interactiveState.chooseMode("rotate")
                            }
                        }
                    }
                }
            }
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrix

// The trajectory teaching page: the live arm with the selected trajectory in 3D beside the teaching and
// replay controls and the saved list. Opened as a full page (the home panel's "teaching" tile, the block
// editor); layout and bindings only, every decision is TrajectoryTeachingScreenState's.
Item {
    id: root

    readonly property alias pageState: teaching

    Material.theme: Material.Dark
    readonly property color recordColor: Material.color(Material.Red)
    readonly property color idleColor: Material.color(Material.Cyan)
    readonly property color preparingColor: "#0F766E"
    readonly property color stoppingColor: "#7C2D12"
    readonly property color replayingColor: Material.color(Material.Orange)
    readonly property color playColor: Material.color(Material.Green)

    TrajectoryTeachingScreenState { id: teaching }

    Rectangle { anchors.fill: parent; color: AppTheme.pageBackground }

    // A main button: a progress ring or a drawn glyph before its text.
    component FaceButton: AppButton {
        id: faceButton
        property color fill: AppTheme.primary
        property string glyph: ""
        property bool busy: false
        Layout.fillWidth: true
        Layout.preferredHeight: 48 * AppTheme.hScale
        font.pixelSize: AppTheme.bodySize
        font.bold: true
        Material.background: enabled ? fill : AppTheme.inactive
        Material.foreground: enabled ? AppTheme.textOn(fill) : AppTheme.textOnSurface
        contentItem: RowLayout {
            spacing: AppTheme.elementSpacing
            Item { Layout.fillWidth: true }
            BusyIndicator {
                visible: faceButton.busy
                running: faceButton.busy
                Layout.preferredWidth: 20
                Layout.preferredHeight: 20
                Material.accent: faceButton.Material.foreground
            }
            Label {
                visible: !faceButton.busy && faceButton.glyph !== ""
                text: faceButton.glyph
                color: faceButton.Material.foreground
                font.pixelSize: faceButton.font.pixelSize
            }
            Label {
                text: faceButton.text
                color: faceButton.Material.foreground
                font: faceButton.font
            }
            Item { Layout.fillWidth: true }
        }
    }

    // A heading: a short cyan-to-blue bar, the title in bold and the subtitle in grey below it.
    component SectionTitle: RowLayout {
        property string title
        property string subtitle
        spacing: AppTheme.elementSpacing
        Rectangle {
            Layout.preferredWidth: 4
            Layout.fillHeight: true
            radius: 2
            gradient: Gradient {
                GradientStop { position: 0.0; color: Material.color(Material.Cyan) }
                GradientStop { position: 1.0; color: Material.color(Material.Blue) }
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Label { text: title; font.bold: true; font.pixelSize: AppTheme.titleMediumSize; color: AppTheme.textOnSurface }
            Label { text: subtitle; font.pixelSize: AppTheme.smallSize; color: AppTheme.bodyText; Layout.fillWidth: true; wrapMode: Text.Wrap }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        ToolBar {
            Layout.fillWidth: true
            Material.background: AppTheme.surface
            RowLayout {
                anchors.fill: parent
                ToolButton {
                    Diag.key: "teaching.back"
                    visible: root.StackView.view !== null && root.StackView.view.depth > 1
                    text: "‹"
                    font.pixelSize: AppTheme.titleLargeSize
                    onClicked: root.StackView.view.pop()
                }
                Label {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: "轨迹示教"
                    font.pixelSize: AppTheme.titleMediumSize
                    color: AppTheme.textOnSurface
                }
            }
        }

        // Laid out by anchors rather than a row: a row left the 3D view without width until something else
        // changed the page, when the window's width arrived while the cards beside it were laid out.
        Item {
            id: body
            Layout.fillWidth: true
            Layout.fillHeight: true

            Rectangle {
                id: viewArea
                objectName: "teachingArmViewArea"
                anchors.left: parent.left
                anchors.top: parent.top
                anchors.bottom: parent.bottom
                anchors.margins: AppTheme.elementSpacing
                width: body.width * (AppTheme.isMobile ? 0.5 : 0.4) - 2 * AppTheme.elementSpacing
                radius: AppTheme.cardRadius
                color: AppTheme.card
                clip: true

                Arm3DView {
                    anchors.fill: parent
                    showGizmo: false
                    showTrajectory: true
                    messenger: teaching.messenger
                }
            }

            ScrollView {
                id: scroller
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

                    Item { Layout.preferredHeight: AppTheme.elementSpacing }

                    SectionTitle { Layout.fillWidth: true; title: "轨迹示教"; subtitle: "手动拖动机械臂录制轨迹并回放" }

                    Pane {
                        Layout.fillWidth: true
                        Material.background: AppTheme.card
                        ColumnLayout {
                            width: parent.width
                            spacing: AppTheme.elementSpacing

                            FaceButton {
                                Diag.key: teaching.teachingKey
                                text: teaching.teachingText
                                busy: teaching.teachingIcon === "progress"
                                glyph: teaching.teachingIcon === "stop" ? "■" : (teaching.teachingIcon === "record" ? "●" : "")
                                fill: teaching.teachingRed ? root.recordColor : root.idleColor
                                enabled: teaching.teachingEnabled
                                onClicked: teaching.pressTeaching()
                            }
                            FaceButton {
                                Diag.key: teaching.replayKey
                                text: teaching.replayText
                                busy: teaching.replayFace === "preparing" || teaching.replayFace === "stopping"
                                glyph: teaching.replayFace === "replaying" ? "❚❚" : "▶"
                                fill: teaching.replayFace === "preparing" ? root.preparingColor
                                      : teaching.replayFace === "stopping" ? root.stoppingColor
                                      : teaching.replayFace === "replaying" ? root.replayingColor : root.playColor
                                enabled: teaching.replayEnabled
                                onClicked: teaching.pressReplay()
                            }
                            Label {
                                objectName: "teachingReplayHint"
                                Layout.fillWidth: true
                                text: teaching.replayHint
                                wrapMode: Text.Wrap
                                color: AppTheme.bodyText
                                font.pixelSize: AppTheme.smallSize
                            }
                            RowLayout {
                                Layout.fillWidth: true
                                Label { text: "重播速度"; color: AppTheme.textOnSurface; font.pixelSize: AppTheme.bodySize }
                                Slider {
                                    Diag.key: "teaching.speed"
                                    Layout.fillWidth: true
                                    from: 0.5
                                    to: 1.0
                                    stepSize: 0.05
                                    snapMode: Slider.SnapAlways
                                    value: teaching.replaySpeed
                                    enabled: teaching.replaySettingsEnabled
                                    onMoved: teaching.replaySpeed = value
                                }
                                Label {
                                    text: teaching.replaySpeedLabel
                                    color: AppTheme.textOnSurface
                                    font.pixelSize: AppTheme.bodySize
                                }
                            }
                            Switch {
                                Diag.key: "teaching.loop"
                                Layout.fillWidth: true
                                text: "循环播放（正向＋自动返回）"
                                checked: teaching.loopReplay
                                enabled: teaching.replaySettingsEnabled
                                onToggled: teaching.loopReplay = checked
                            }
                        }
                    }

                    RowLayout {
                        Layout.fillWidth: true
                        SectionTitle { Layout.fillWidth: true; title: "已保存轨迹"; subtitle: "选择轨迹进行重播、删除、导出" }
                        AppButton {
                            Diag.key: "teaching.import"
                            text: "导入"
                            flat: true
                            onClicked: teaching.pressImport()
                        }
                        AppButton {
                            Diag.key: "teaching.export"
                            text: "导出"
                            flat: true
                            onClicked: teaching.pressExport()
                        }
                    }

                    ColumnLayout {
                        Layout.fillWidth: true
                        visible: teaching.savedTrajectories.length === 0
                        spacing: AppTheme.elementSpacing
                        Label {
                            Layout.alignment: Qt.AlignHCenter
                            text: "暂无保存的轨迹"
                            color: AppTheme.textOnSurface
                            font.pixelSize: AppTheme.bodySize
                        }
                        Label {
                            Layout.fillWidth: true
                            horizontalAlignment: Text.AlignHCenter
                            wrapMode: Text.Wrap
                            text: "请先进行示教保存，或点击上方“导入”从文件加载"
                            color: AppTheme.bodyText
                            font.pixelSize: AppTheme.smallSize
                        }
                    }

                    Repeater {
                        model: teaching.savedTrajectories
                        delegate: ItemDelegate {
                            id: entry
                            required property var modelData
                            required property int index
                            Layout.fillWidth: true
                            Diag.key: "teaching.item." + modelData.name
                            highlighted: modelData.selected
                            onClicked: teaching.selectTrajectory(index)
                            background: Rectangle {
                                radius: AppTheme.cardRadius
                                color: entry.modelData.selected ? Qt.darker(root.idleColor, 2.2) : AppTheme.card
                                border.color: entry.modelData.selected ? root.idleColor : "transparent"
                            }
                            contentItem: RowLayout {
                                spacing: AppTheme.elementSpacing
                                Rectangle {
                                    Layout.preferredWidth: 28
                                    Layout.preferredHeight: 28
                                    radius: 14
                                    color: root.idleColor
                                    Label {
                                        anchors.centerIn: parent
                                        text: entry.index + 1
                                        color: AppTheme.textOn(root.idleColor)
                                        font.pixelSize: AppTheme.smallSize
                                    }
                                }
                                ColumnLayout {
                                    Layout.fillWidth: true
                                    spacing: 2
                                    Label {
                                        Layout.fillWidth: true
                                        text: entry.modelData.name
                                        elide: Text.ElideRight
                                        font.bold: entry.modelData.selected
                                        font.pixelSize: AppTheme.bodySize
                                        color: AppTheme.textOnSurface
                                    }
                                    Label {
                                        text: entry.modelData.pointCount + " 个轨迹点"
                                        font.pixelSize: AppTheme.smallSize
                                        color: AppTheme.bodyText
                                    }
                                }
                                ToolButton {
                                    Diag.key: "teaching.delete." + entry.modelData.name
                                    text: "✕"
                                    Material.foreground: AppTheme.error
                                    onClicked: teaching.deleteTrajectory(entry.index)
                                }
                            }
                        }
                    }

                    Item { Layout.preferredHeight: AppTheme.elementSpacing }
                }
            }
        }
    }

    TrajectorySaveDialog { pageState: teaching }

    OperationPreflightDialog { state: teaching.preflight }

    DiagnosticSnackBarHost { messenger: teaching.messenger }
}

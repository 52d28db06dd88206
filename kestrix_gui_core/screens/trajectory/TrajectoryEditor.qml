import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrix

// The trajectory editor panel: the path kind, the timing preset, the numbers of a circle or a
// line, the fixed orientation, and preview and execute. Layout and bindings over a
// TrajectoryEditorState that the hosting page builds and owns.
Pane {
    id: editor

    required property TrajectoryEditorState editorState

    Material.background: AppTheme.card
    Material.elevation: AppTheme.cardElevation

    readonly property color startColor: Material.color(Material.Green)

    // A button of a single-choice row; the chosen one is filled.
    component SegmentButton: AppButton {
        id: segment
        property string iconName
        property bool selected: false
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        font.pixelSize: AppTheme.bodySize
        Material.background: selected ? AppTheme.primary : AppTheme.inactive
        Material.foreground: selected ? AppTheme.textOn(AppTheme.primary) : AppTheme.textOnSurface
        contentItem: RowLayout {
            spacing: AppTheme.elementSpacing / 2
            Item { Layout.fillWidth: true }
            ShellIcon {
                visible: segment.iconName !== ""
                name: segment.iconName
                color: segment.Material.foreground
                Layout.preferredWidth: 18
                Layout.preferredHeight: 18
            }
            Label {
                text: segment.text
                font: segment.font
                color: segment.Material.foreground
            }
            Item { Layout.fillWidth: true }
        }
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

    component SectionTitle: Label {
        Layout.fillWidth: true
        Layout.topMargin: AppTheme.elementSpacing / 2
        font.bold: true
        font.pixelSize: AppTheme.bodySize
        wrapMode: Text.Wrap
    }

    // One number: its label above, the field (keyed) and its unit beside it. The text lives in the
    // state, so it outlasts the field when the mode changes.
    component NumberField: ColumnLayout {
        id: numberField
        required property string fieldKey
        property string label
        property string suffix
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        spacing: 0
        Label {
            text: numberField.label
            font.pixelSize: AppTheme.smallSize
            color: AppTheme.bodyText
        }
        RowLayout {
            Layout.fillWidth: true
            TextField {
                Diag.key: numberField.fieldKey
                Layout.fillWidth: true
                Layout.minimumWidth: 48
                text: editor.editorState.texts[numberField.fieldKey] ?? ""
                inputMethodHints: Qt.ImhFormattedNumbersOnly
                selectByMouse: true
                font.pixelSize: AppTheme.bodySize
                onTextEdited: editor.editorState.setText(numberField.fieldKey, text)
            }
            Label {
                visible: numberField.suffix !== ""
                text: numberField.suffix
                color: AppTheme.bodyText
            }
        }
    }

    // The fields of one mode; the other mode's fade out over 200 ms.
    component ModeFields: ColumnLayout {
        required property string mode
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: AppTheme.elementSpacing / 2
        opacity: editor.editorState.mode === mode ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 200 } }
    }

    ColumnLayout {
        width: parent.width
        spacing: AppTheme.elementSpacing

        Label {
            text: "轨迹编辑器"
            font.bold: true
            font.pixelSize: AppTheme.titleMediumSize
        }

        SegmentRow {
            Diag.key: "path.type"
            SegmentButton {
                text: "圆形"
                iconName: "radio_button_unchecked"
                selected: editor.editorState.mode === "circle"
                onClicked: editor.editorState.chooseMode("circle")
            }
            SegmentButton {
                text: "直线"
                iconName: "straighten"
                selected: editor.editorState.mode === "line"
                onClicked: editor.editorState.chooseMode("line")
            }
        }

        Label {
            Layout.fillWidth: true
            text: "预览时间参数（执行限制以设备配置为准）"
            font.pixelSize: AppTheme.smallSize
            color: AppTheme.bodyText
            wrapMode: Text.Wrap
        }
        SegmentRow {
            Diag.key: "path.speed"
            Repeater {
                model: [{ mode: "safe", label: "0.1 m/s" }, { mode: "normal", label: "0.3 m/s" },
                        { mode: "sport", label: "0.5 m/s" }]
                SegmentButton {
                    required property var modelData
                    text: modelData.label
                    selected: editor.editorState.speedMode === modelData.mode
                    onClicked: editor.editorState.chooseSpeedMode(modelData.mode)
                }
            }
        }

        Item {
            Layout.fillWidth: true
            implicitHeight: editor.editorState.mode === "circle" ? circleFields.implicitHeight
                                                                  : lineFields.implicitHeight

            ModeFields {
                id: circleFields
                mode: "circle"
                RowLayout {
                    Layout.fillWidth: true
                    ShellIcon {
                        name: "info"
                        color: AppTheme.bodyText
                        Layout.preferredWidth: 18
                        Layout.preferredHeight: 18
                    }
                    Label {
                        Layout.fillWidth: true
                        text: "几何轨迹预览不代表可达；执行前由设备校验轨迹和限制"
                        font.pixelSize: AppTheme.smallSize
                        color: AppTheme.bodyText
                        wrapMode: Text.Wrap
                    }
                }
                SectionTitle { text: "圆心 (m)" }
                RowLayout {
                    Layout.fillWidth: true
                    NumberField { fieldKey: "path.circle.center-x"; label: "X" }
                    NumberField { fieldKey: "path.circle.center-y"; label: "Y" }
                    NumberField { fieldKey: "path.circle.center-z"; label: "Z" }
                }
                SectionTitle { text: "半径 (m)" }
                NumberField { fieldKey: "path.circle.radius"; label: "半径"; suffix: "m" }
                SectionTitle { text: "法向量 (圆平面方向)" }
                RowLayout {
                    Layout.fillWidth: true
                    NumberField { fieldKey: "path.circle.normal-x"; label: "X" }
                    NumberField { fieldKey: "path.circle.normal-y"; label: "Y" }
                    NumberField { fieldKey: "path.circle.normal-z"; label: "Z" }
                }
                SectionTitle { text: "角度范围 (rad)" }
                RowLayout {
                    Layout.fillWidth: true
                    NumberField { fieldKey: "path.circle.start-angle"; label: "起始" }
                    NumberField { fieldKey: "path.circle.end-angle"; label: "结束" }
                }
            }

            ModeFields {
                id: lineFields
                mode: "line"
                SectionTitle { text: "起点 (m)" }
                RowLayout {
                    Layout.fillWidth: true
                    NumberField { fieldKey: "path.line.start-x"; label: "X" }
                    NumberField { fieldKey: "path.line.start-y"; label: "Y" }
                    NumberField { fieldKey: "path.line.start-z"; label: "Z" }
                }
                SectionTitle { text: "终点 (m)" }
                RowLayout {
                    Layout.fillWidth: true
                    NumberField { fieldKey: "path.line.end-x"; label: "X" }
                    NumberField { fieldKey: "path.line.end-y"; label: "Y" }
                    NumberField { fieldKey: "path.line.end-z"; label: "Z" }
                }
            }
        }

        SectionTitle { text: "固定姿态（基坐标系，ZYX，rad）" }
        RowLayout {
            Layout.fillWidth: true
            NumberField { fieldKey: "path.orientation.roll"; label: "Roll"; suffix: "rad" }
            NumberField { fieldKey: "path.orientation.pitch"; label: "Pitch"; suffix: "rad" }
            NumberField { fieldKey: "path.orientation.yaw"; label: "Yaw"; suffix: "rad" }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: AppTheme.elementSpacing
            spacing: AppTheme.elementSpacing

            AppButton {
                id: previewButton
                Diag.key: "path.preview"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                text: "预览轨迹"
                flat: true
                font.pixelSize: AppTheme.bodySize
                Material.foreground: AppTheme.primary
                contentItem: RowLayout {
                    spacing: AppTheme.elementSpacing / 2
                    Item { Layout.fillWidth: true }
                    ShellIcon {
                        name: "visibility"
                        color: previewButton.Material.foreground
                        Layout.preferredWidth: 18
                        Layout.preferredHeight: 18
                    }
                    Label { text: previewButton.text; font: previewButton.font; color: previewButton.Material.foreground }
                    Item { Layout.fillWidth: true }
                }
                background: Rectangle {
                    implicitHeight: 40
                    radius: AppTheme.buttonRadius
                    color: previewButton.down ? Qt.rgba(1, 1, 1, 0.12) : "transparent"
                    border.color: AppTheme.primary
                    border.width: 1
                }
                onClicked: editor.editorState.preview()
            }
            AppButton {
                id: startButton
                Diag.key: "path.start"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                text: "开始执行"
                font.pixelSize: AppTheme.bodySize
                Material.background: editor.startColor
                Material.foreground: AppTheme.textOn(editor.startColor)
                contentItem: RowLayout {
                    spacing: AppTheme.elementSpacing / 2
                    Item { Layout.fillWidth: true }
                    ShellIcon {
                        name: "play_arrow"
                        color: startButton.Material.foreground
                        Layout.preferredWidth: 18
                        Layout.preferredHeight: 18
                    }
                    Label { text: startButton.text; font: startButton.font; color: startButton.Material.foreground }
                    Item { Layout.fillWidth: true }
                }
                onClicked: editor.editorState.generate()
            }
        }
    }
}

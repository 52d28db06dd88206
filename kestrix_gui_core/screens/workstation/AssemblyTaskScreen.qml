import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrix

// The assembly task page "工件装配", pushed as a full page by the home panel: the stage strip, the status banner,
// the summary boxes, the 3D view with the planned key frames, and the service, part and process, workflow and
// cluster cards. From 1180 pixels of width the cards stand in two columns, below it in one. While the pointer is
// over the 3D view the page stands still, so the wheel zooms the view alone. Layout and bindings only;
// AssemblyTaskScreenState decides.
Page {
    id: page

    readonly property alias pageState: assemblyState
    readonly property bool busy: assemblyState.busy
    readonly property bool wide: scroller.width >= 1180
    readonly property color lightGreen: "#86EFAC"
    readonly property color lightBlue: "#93C5FD"
    readonly property color amber: "#FCD34D"

    Material.theme: Material.Dark

    background: Rectangle {
        gradient: Gradient {
            GradientStop { position: 0.0; color: "#0B1220" }
            GradientStop { position: 1.0; color: "#111827" }
        }
    }

    AssemblyTaskScreenState {
        id: assemblyState
    }

    // A chip that can be marked; marked ones are lettered white.
    component ChoiceChip: AppButton {
        id: choice
        property bool marked: false
        flat: !marked
        highlighted: marked
        Material.accent: "#1E3A8A"
        Material.foreground: marked ? "white" : Qt.rgba(1, 1, 1, 0.7)
        font.pixelSize: AppTheme.smallSize
    }

    // A small caption above a field.
    component FieldLabel: Label {
        color: "#CFD8DC"
        font.pixelSize: AppTheme.smallSize
    }

    // A labelled text field of the scan settings.
    component SettingField: ColumnLayout {
        id: setting
        property string label
        property string key
        property alias text: settingField.text
        property alias inputMethodHints: settingField.inputMethodHints
        property alias validator: settingField.validator
        property real fieldWidth: 110
        signal edited(string text)
        spacing: 2
        FieldLabel { text: setting.label }
        TextField {
            id: settingField
            Diag.key: setting.key
            Layout.preferredWidth: AppTheme.w(setting.fieldWidth)
            onTextEdited: setting.edited(text)
        }
    }

    header: TaskPageHeader {
        title: "工件装配"
        backKey: "assembly.back"
        page: page
    }

    Flickable {
        id: scroller
        objectName: "assembly.scroller"
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 2 * AppTheme.pagePadding
        clip: true
        flickableDirection: Flickable.VerticalFlick
        boundsBehavior: Flickable.StopAtBounds
        interactive: !assemblyState.sceneHovered
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            x: AppTheme.pagePadding
            y: AppTheme.pagePadding
            width: scroller.width - 2 * AppTheme.pagePadding
            spacing: AppTheme.cardSpacing

            // --- stage strip
            Rectangle {
                objectName: "assembly.stage-strip"
                Layout.fillWidth: true
                implicitHeight: stripColumn.implicitHeight + 2 * AppTheme.pagePadding
                radius: AppTheme.r(20)
                color: "#172554"
                border.width: 1
                border.color: Qt.rgba(1, 1, 1, 0.1)
                ColumnLayout {
                    id: stripColumn
                    x: AppTheme.pagePadding
                    y: AppTheme.pagePadding
                    width: parent.width - 2 * AppTheme.pagePadding
                    spacing: AppTheme.elementSpacing * 1.5
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: AppTheme.elementSpacing * 1.5
                        ShellIcon {
                            name: "inventory_2"
                            color: "white"
                            Layout.preferredWidth: AppTheme.w(32)
                            Layout.preferredHeight: Layout.preferredWidth
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Label {
                                objectName: "assembly.stage-label"
                                Layout.fillWidth: true
                                text: assemblyState.stageLabel
                                color: "white"
                                font.weight: Font.ExtraBold
                                font.pixelSize: AppTheme.titleLargeSize
                                elide: Text.ElideRight
                            }
                            Label {
                                objectName: "assembly.stage-hint"
                                Layout.fillWidth: true
                                text: page.busy && assemblyState.busyLabel !== "" ? assemblyState.busyLabel
                                                                                   : assemblyState.stageHint
                                color: Qt.rgba(1, 1, 1, 0.68)
                                font.pixelSize: AppTheme.bodySize
                                wrapMode: Text.Wrap
                            }
                        }
                    }
                    Flow {
                        Layout.fillWidth: true
                        spacing: AppTheme.elementSpacing
                        Repeater {
                            model: assemblyState.stages
                            Rectangle {
                                id: badge
                                required property var modelData
                                objectName: "assembly.stage." + modelData.label
                                readonly property string look: modelData.complete ? "complete"
                                                               : modelData.active ? "active" : "faint"
                                readonly property color ink: modelData.complete ? "#BBF7D0"
                                                             : modelData.active ? "#BFDBFE" : Qt.rgba(1, 1, 1, 0.7)
                                implicitWidth: badgeRow.implicitWidth + 3 * AppTheme.elementSpacing
                                implicitHeight: badgeRow.implicitHeight + AppTheme.elementSpacing * 1.5
                                radius: height / 2
                                color: modelData.complete ? "#14532D" : modelData.active ? "#1E3A8A"
                                                                                         : Qt.rgba(1, 1, 1, 0.04)
                                Row {
                                    id: badgeRow
                                    anchors.centerIn: parent
                                    spacing: AppTheme.elementSpacing / 2
                                    ShellIcon {
                                        name: modelData.icon
                                        color: badge.ink
                                        width: AppTheme.w(16)
                                        height: width
                                        anchors.verticalCenter: parent.verticalCenter
                                    }
                                    Label {
                                        text: modelData.label
                                        color: badge.ink
                                        font.pixelSize: AppTheme.smallSize
                                        font.weight: Font.DemiBold
                                        anchors.verticalCenter: parent.verticalCenter
                                    }
                                    ShellIcon {
                                        visible: modelData.complete
                                        name: "check_circle"
                                        color: badge.ink
                                        width: AppTheme.w(16)
                                        height: width
                                        anchors.verticalCenter: parent.verticalCenter
                                    }
                                }
                            }
                        }
                    }
                }
            }

            // --- status banner: the error wins
            TaskStatusBanner {
                objectName: "assembly.banner"
                textObjectName: "assembly.banner-text"
                errorText: assemblyState.errorMessage
                statusText: assemblyState.statusMessage
            }

            // Both columns live in one grid; in the narrow layout each block takes a row of its own.
            GridLayout {
                id: blocks
                Layout.fillWidth: true
                columns: page.wide ? 2 : 1
                columnSpacing: AppTheme.cardSpacing
                rowSpacing: AppTheme.cardSpacing
                // From the column's width, which the window fixes, so the layout never measures itself.
                readonly property real leftWidth: page.wide ? (column.width - columnSpacing) * 10 / 22 : column.width
                readonly property real rightWidth: page.wide ? (column.width - columnSpacing) * 12 / 22 : column.width

                ColumnLayout {
                    id: leftColumn
                    objectName: "assembly.left-column"
                    Layout.row: page.wide ? 0 : 1
                    Layout.column: 0
                    Layout.preferredWidth: blocks.leftWidth
                    Layout.maximumWidth: blocks.leftWidth
                    Layout.alignment: Qt.AlignTop
                    spacing: AppTheme.cardSpacing

                    GridLayout {
                        Layout.fillWidth: true
                        columns: page.wide ? 2 : 1
                        columnSpacing: AppTheme.cardSpacing
                        rowSpacing: AppTheme.cardSpacing
                        // Side by side in equal widths.
                        readonly property real cellWidth: page.wide ? (blocks.leftWidth - columnSpacing) / 2
                                                                    : blocks.leftWidth

                        // --- service
                        TaskCard {
                            objectName: "assembly.service"
                            Layout.preferredWidth: parent.cellWidth
                            Layout.maximumWidth: parent.cellWidth
                            title: "服务状态"
                            Layout.alignment: Qt.AlignTop
                            Flow {
                                Layout.fillWidth: true
                                spacing: AppTheme.elementSpacing
                                TaskActionButton {
                                    Diag.key: "assembly.check"
                                    text: "检查服务"
                                    iconName: "monitor_heart"
                                    enabled: !page.busy
                                    onClicked: assemblyState.refreshHealth()
                                }
                                TaskActionButton {
                                    Diag.key: "assembly.refresh-catalogs"
                                    text: "刷新工件/工序"
                                    iconName: "refresh"
                                    outlined: true
                                    enabled: !page.busy
                                    onClicked: assemblyState.refreshCatalogs()
                                }
                            }
                            Label {
                                objectName: "assembly.health-line"
                                Layout.fillWidth: true
                                visible: assemblyState.hasHealth
                                text: assemblyState.healthLine
                                color: "#E0E0E0"
                                font.pixelSize: AppTheme.bodySize
                                wrapMode: Text.Wrap
                            }
                            Label {
                                Layout.fillWidth: true
                                visible: assemblyState.hasHealth
                                text: assemblyState.cameraSourcesLine
                                color: "#E0E0E0"
                                font.pixelSize: AppTheme.bodySize
                                wrapMode: Text.Wrap
                            }
                        }

                        // --- part and process
                        TaskCard {
                            objectName: "assembly.selection"
                            Layout.preferredWidth: parent.cellWidth
                            Layout.maximumWidth: parent.cellWidth
                            title: "工件与工序"
                            Layout.alignment: Qt.AlignTop
                            FieldLabel { text: "工件" }
                            TaskCatalogChoice {
                                Diag.key: "assembly.part"
                                busy: page.busy
                                entries: assemblyState.partEntries
                                selectedIndex: assemblyState.selectedPartIndex
                                onChosen: value => assemblyState.selectPart(value)
                            }
                            FieldLabel { text: "工序" }
                            TaskCatalogChoice {
                                Diag.key: "assembly.process"
                                busy: page.busy
                                entries: assemblyState.processEntries
                                selectedIndex: assemblyState.selectedProcessIndex
                                onChosen: value => assemblyState.selectProcess(value)
                            }
                            Flow {
                                Layout.fillWidth: true
                                spacing: AppTheme.elementSpacing
                                TaskInfoChip { tint: page.lightBlue; iconName: "camera"; text: "wrist" }
                                TaskInfoChip { tint: "#9CA3AF"; iconName: "add_a_photo"; text: "fixed 预留" }
                            }
                            Label {
                                objectName: "assembly.selection-summary"
                                Layout.fillWidth: true
                                visible: text !== ""
                                text: assemblyState.selectionSummary
                                color: Qt.rgba(1, 1, 1, 0.6)
                                font.pixelSize: AppTheme.smallSize
                                wrapMode: Text.Wrap
                                maximumLineCount: 2
                                elide: Text.ElideRight
                            }
                            Label {
                                Layout.fillWidth: true
                                visible: assemblyState.placePoseRecorded
                                text: "已记录当前末端为装配位姿"
                                color: page.lightGreen
                                font.pixelSize: AppTheme.smallSize
                                wrapMode: Text.Wrap
                            }
                        }
                    }

                    // --- workflow
                    TaskCard {
                        objectName: "assembly.workflow"
                        title: "流程操作"
                        Flow {
                            Layout.fillWidth: true
                            spacing: AppTheme.elementSpacing
                            SettingField {
                                label: "帧数"
                                key: "assembly.count"
                                text: assemblyState.captureCountText
                                inputMethodHints: Qt.ImhDigitsOnly
                                validator: RegularExpressionValidator { regularExpression: /[0-9]*/ }
                                onEdited: text => assemblyState.captureCountText = text
                            }
                            SettingField {
                                label: "间隔(s)"
                                key: "assembly.interval"
                                text: assemblyState.intervalText
                                inputMethodHints: Qt.ImhFormattedNumbersOnly
                                onEdited: text => assemblyState.intervalText = text
                            }
                            SettingField {
                                label: "预等待(s)"
                                key: "assembly.settle"
                                text: assemblyState.settleText
                                inputMethodHints: Qt.ImhFormattedNumbersOnly
                                onEdited: text => assemblyState.settleText = text
                            }
                            SettingField {
                                label: "体素(m)"
                                key: "assembly.voxel"
                                fieldWidth: 118
                                text: assemblyState.segmentationVoxelText
                                inputMethodHints: Qt.ImhFormattedNumbersOnly
                                onEdited: text => assemblyState.segmentationVoxelText = text
                            }
                        }
                        Flow {
                            Layout.fillWidth: true
                            spacing: AppTheme.elementSpacing
                            Repeater {
                                model: assemblyState.presetEntries
                                ChoiceChip {
                                    required property var modelData
                                    required property int index
                                    Diag.key: "assembly.preset." + index
                                    text: modelData.text
                                    marked: modelData.selected
                                    enabled: !page.busy
                                    onClicked: assemblyState.applySegmentationPreset(index)
                                }
                            }
                            ChoiceChip {
                                Diag.key: "assembly.table-plane"
                                text: "去桌面"
                                marked: assemblyState.removeTablePlane
                                enabled: !page.busy
                                onClicked: assemblyState.removeTablePlane = !assemblyState.removeTablePlane
                            }
                        }
                        Flow {
                            Layout.fillWidth: true
                            spacing: AppTheme.elementSpacing
                            TaskActionButton {
                                Diag.key: "assembly.one-click"
                                text: "一键规划"
                                iconName: "auto_fix_high"
                                enabled: !page.busy && assemblyState.robotSelected
                                onClicked: assemblyState.runOneClickPlanning()
                            }
                            TaskActionButton {
                                Diag.key: "assembly.scan"
                                text: "扫描"
                                iconName: "camera"
                                enabled: !page.busy && assemblyState.robotSelected
                                onClicked: assemblyState.startScan()
                            }
                            TaskActionButton {
                                Diag.key: "assembly.reconstruct"
                                text: "重建"
                                iconName: "view_in_ar"
                                enabled: !page.busy && assemblyState.hasScan
                                onClicked: assemblyState.runReconstruction()
                            }
                            TaskActionButton {
                                Diag.key: "assembly.segment"
                                text: "分割"
                                iconName: "scatter_plot"
                                enabled: !page.busy && assemblyState.hasReconstruction
                                onClicked: assemblyState.runSegmentation()
                            }
                            TaskActionButton {
                                Diag.key: "assembly.estimate"
                                text: "位姿估计"
                                iconName: "my_location"
                                enabled: !page.busy && assemblyState.canEstimate
                                onClicked: assemblyState.estimatePose()
                            }
                            TaskActionButton {
                                Diag.key: "assembly.plan"
                                text: "装配规划"
                                iconName: "precision_manufacturing"
                                enabled: !page.busy && assemblyState.canPlan
                                onClicked: assemblyState.planProcess()
                            }
                            TaskActionButton {
                                Diag.key: "assembly.record-place"
                                text: "记录安装点"
                                iconName: "where_to_vote"
                                outlined: true
                                enabled: !page.busy && assemblyState.poseKnown
                                onClicked: assemblyState.recordCurrentPlacePose()
                            }
                            TaskActionButton {
                                Diag.key: "assembly.execute"
                                text: "执行"
                                iconName: "play_arrow"
                                outlined: true
                                enabled: !page.busy && assemblyState.canExecute
                                onClicked: assemblyState.executePlan()
                            }
                        }
                        Label {
                            objectName: "assembly.busy-label"
                            Layout.fillWidth: true
                            visible: assemblyState.busyLabel !== ""
                            text: assemblyState.busyLabel
                            color: Qt.rgba(1, 1, 1, 0.7)
                            font.pixelSize: AppTheme.bodySize
                            wrapMode: Text.Wrap
                        }
                    }

                    // --- clusters
                    TaskCard {
                        objectName: "assembly.clusters"
                        title: "分割聚类"
                        FieldLabel {
                            visible: assemblyState.clusterEntries.length > 0
                            text: "目标聚类"
                        }
                        AppComboBox {
                            Diag.key: "assembly.cluster"
                            Layout.fillWidth: true
                            visible: assemblyState.clusterEntries.length > 0
                            model: assemblyState.clusterEntries
                            textRole: "text"
                            valueRole: "rank"
                            currentIndex: assemblyState.selectedClusterIndex
                            enabled: !page.busy
                            onActivated: index => {
                                assemblyState.selectCluster(assemblyState.clusterEntries[index].rank);
                                currentIndex = Qt.binding(() => assemblyState.selectedClusterIndex);
                            }
                        }
                        Label {
                            Layout.fillWidth: true
                            visible: assemblyState.clusterEntries.length === 0
                            text: "完成分割后，这里会显示可用于位姿估计的聚类。"
                            color: Qt.rgba(1, 1, 1, 0.6)
                            font.pixelSize: AppTheme.bodySize
                            wrapMode: Text.Wrap
                        }
                        Label {
                            objectName: "assembly.cluster-detail"
                            Layout.fillWidth: true
                            visible: text !== ""
                            text: assemblyState.clusterDetail
                            color: "#E0E0E0"
                            font.pixelSize: AppTheme.bodySize
                            wrapMode: Text.Wrap
                        }
                    }
                }

                ColumnLayout {
                    id: rightColumn
                    objectName: "assembly.right-column"
                    Layout.row: 0
                    Layout.column: page.wide ? 1 : 0
                    Layout.preferredWidth: blocks.rightWidth
                    Layout.maximumWidth: blocks.rightWidth
                    Layout.alignment: Qt.AlignTop
                    spacing: AppTheme.cardSpacing

                    // --- summary
                    Flow {
                        id: summary
                        objectName: "assembly.summary"
                        Layout.fillWidth: true
                        spacing: AppTheme.cardSpacing
                        TaskMetricCard {
                            availableWidth: summary.width
                            tint: page.lightBlue
                            iconName: "inventory_2"
                            title: "当前阶段"
                            value: assemblyState.stageLabel
                            detail: assemblyState.phaseDetail
                        }
                        TaskMetricCard {
                            availableWidth: summary.width
                            tint: page.amber
                            iconName: "construction"
                            title: "工件与工序"
                            value: assemblyState.partValue
                            detail: assemblyState.partDetail
                        }
                        TaskMetricCard {
                            availableWidth: summary.width
                            tint: "#FDBA74"
                            iconName: "my_location"
                            title: "位姿估计"
                            value: assemblyState.estimateValue
                            detail: assemblyState.estimateDetail
                        }
                        TaskMetricCard {
                            availableWidth: summary.width
                            tint: page.lightGreen
                            iconName: "precision_manufacturing"
                            title: "装配规划"
                            value: assemblyState.planValue
                            detail: assemblyState.planDetail
                        }
                    }

                    // --- 3D view
                    TaskCard {
                        objectName: "assembly.scene-card"
                        title: "装配 3D 视图"
                        Flow {
                            Layout.fillWidth: true
                            spacing: AppTheme.elementSpacing
                            TaskInfoChip {
                                tint: page.lightBlue
                                iconName: "view_in_ar"
                                text: assemblyState.fittedModelPath !== "" ? "含工件拟合模型" : "仅场景点云"
                            }
                            TaskInfoChip {
                                objectName: "assembly.frame-count"
                                tint: page.amber
                                iconName: "my_location"
                                text: assemblyState.overlayCountText
                            }
                            TaskInfoChip {
                                tint: "#D1D5DB"
                                iconName: "open_with"
                                text: "滚轮缩放 · 拖拽旋转"
                            }
                        }
                        PointCloudSceneView {
                            id: sceneView
                            objectName: "assembly.scene"
                            Layout.fillWidth: true
                            Layout.preferredHeight: AppTheme.h(AppTheme.isMobile ? 360 : AppTheme.isTablet ? 420 : 540)
                            scenePath: assemblyState.scenePath
                            sceneVersionKey: assemblyState.sceneVersionKey
                            highlightedClusterPath: assemblyState.highlightedClusterPath
                            fittedModelPath: assemblyState.fittedModelPath
                            overlayFrames: assemblyState.overlayFrames
                            showArmModel: true
                            onPointerInsideChanged: assemblyState.sceneHovered = pointerInside
                        }
                    }
                }
            }
        }
    }
}

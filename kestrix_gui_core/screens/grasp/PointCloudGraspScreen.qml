import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrix

// The point-cloud grasp page "视觉抓取", pushed as a full page by the home panel: six cards in one scrolling list
// (intro, service, scan with the live preview and the capture gallery, workflow, 3D view, result summary).
// Pulling the list down checks the service. While the pointer is over the 3D view the list stands still, so the
// wheel zooms the view alone. Layout and bindings only; PointCloudGraspScreenState decides.
Page {
    id: page

    readonly property alias pageState: graspState
    readonly property bool busy: graspState.busy
    readonly property color cyan: "#18FFFF"
    readonly property color green: "#69F0AE"
    readonly property color orange: "#FFAB40"
    readonly property color indigo: "#8C9EFF"
    readonly property color teal: "#64FFDA"
    readonly property color red: "#FF8A80"

    Material.theme: Material.Dark

    background: Rectangle {
        color: AppTheme.pageBackground
    }

    PointCloudGraspScreenState {
        id: graspState
    }

    // A card of the list: the icon in cyan and the title in white above the content.
    component GraspCard: Rectangle {
        id: card
        property string title
        property string iconName
        default property alias content: cardBody.data
        Layout.fillWidth: true
        implicitHeight: cardColumn.implicitHeight + 2 * AppTheme.pagePadding
        radius: AppTheme.r(20)
        color: "#1A2436"
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.08)

        ColumnLayout {
            id: cardColumn
            x: AppTheme.pagePadding
            y: AppTheme.pagePadding
            width: card.width - 2 * AppTheme.pagePadding
            spacing: AppTheme.elementSpacing * 1.5

            RowLayout {
                spacing: AppTheme.elementSpacing
                ShellIcon {
                    visible: card.iconName !== ""
                    name: card.iconName
                    color: page.cyan
                    Layout.preferredWidth: AppTheme.w(22)
                    Layout.preferredHeight: Layout.preferredWidth
                }
                Label {
                    Layout.fillWidth: true
                    text: card.title
                    color: "white"
                    font.bold: true
                    font.pixelSize: AppTheme.titleMediumSize
                    elide: Text.ElideRight
                }
            }
            ColumnLayout {
                id: cardBody
                Layout.fillWidth: true
                spacing: AppTheme.elementSpacing * 1.5
            }
        }
    }

    // A rounded tint with its text in the tint's colour.
    component TintChip: Rectangle {
        id: chip
        property string text
        property color tint
        property color textColor: tint
        implicitWidth: chipLabel.implicitWidth + 3 * AppTheme.elementSpacing
        implicitHeight: chipLabel.implicitHeight + AppTheme.elementSpacing
        radius: height / 2
        color: Qt.rgba(tint.r, tint.g, tint.b, 0.16)
        border.width: 1
        border.color: Qt.rgba(tint.r, tint.g, tint.b, 0.45)
        Label {
            id: chipLabel
            anchors.centerIn: parent
            text: chip.text
            color: chip.textColor
            font.pixelSize: AppTheme.smallSize
            font.weight: Font.DemiBold
        }
    }

    // A small label over a bold value, on a tint.
    component StatusPill: Rectangle {
        id: pill
        property string label
        property string value
        property color tint
        implicitWidth: Math.max(pillLabel.implicitWidth, pillValue.implicitWidth) + 3 * AppTheme.elementSpacing
        implicitHeight: pillColumn.implicitHeight + 1.5 * AppTheme.elementSpacing
        radius: AppTheme.r(12)
        color: Qt.rgba(tint.r, tint.g, tint.b, 0.14)
        border.width: 1
        border.color: Qt.rgba(tint.r, tint.g, tint.b, 0.4)
        Column {
            id: pillColumn
            anchors.centerIn: parent
            spacing: 2
            Label {
                id: pillLabel
                text: pill.label
                color: "#CFD8DC"
                font.pixelSize: AppTheme.smallSize
            }
            Label {
                id: pillValue
                text: pill.value
                color: pill.tint
                font.pixelSize: AppTheme.bodySize
                font.bold: true
            }
        }
    }

    // An icon, a small label and a bold value.
    component MetricTile: Rectangle {
        id: tile
        property string iconName
        property string label
        property string value
        Layout.fillWidth: true
        implicitWidth: tileRow.implicitWidth + 2 * AppTheme.elementSpacing
        implicitHeight: tileRow.implicitHeight + 2 * AppTheme.elementSpacing
        radius: AppTheme.r(12)
        color: "#22304A"
        RowLayout {
            id: tileRow
            anchors.fill: parent
            anchors.margins: AppTheme.elementSpacing
            spacing: AppTheme.elementSpacing
            ShellIcon {
                name: tile.iconName
                color: page.cyan
                Layout.preferredWidth: AppTheme.w(20)
                Layout.preferredHeight: Layout.preferredWidth
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Label {
                    text: tile.label
                    color: "#CFD8DC"
                    font.pixelSize: AppTheme.smallSize
                }
                Label {
                    Layout.fillWidth: true
                    text: tile.value
                    color: "white"
                    font.bold: true
                    font.pixelSize: AppTheme.bodySize
                    elide: Text.ElideRight
                }
            }
        }
    }

    // A button with an icon before its text.
    component ActionButton: AppButton {
        id: action
        property string iconName
        highlighted: true
        Material.accent: "#00838F"
        leftPadding: AppTheme.w(18) + 2.5 * AppTheme.elementSpacing
        ShellIcon {
            name: action.iconName
            color: action.enabled ? AppTheme.textOn("#00838F") : "#90A4AE"
            width: AppTheme.w(18)
            height: width
            anchors.left: parent.left
            anchors.leftMargin: 1.5 * AppTheme.elementSpacing
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    // A small caption above a field.
    component FieldLabel: Label {
        color: "#CFD8DC"
        font.pixelSize: AppTheme.smallSize
    }

    // A bold title and its lines.
    component SummaryBlock: ColumnLayout {
        property string title
        property var lines: []
        Layout.fillWidth: true
        spacing: 2
        Label {
            text: parent.title
            color: "white"
            font.bold: true
            font.pixelSize: AppTheme.bodySize
        }
        Repeater {
            model: parent.lines
            Label {
                Layout.fillWidth: true
                text: modelData
                color: "#E0E0E0"
                font.pixelSize: AppTheme.bodySize
                wrapMode: Text.Wrap
            }
        }
    }

    header: ToolBar {
        Material.background: "transparent"
        Material.elevation: 0
        RowLayout {
            anchors.fill: parent
            spacing: 0
            ToolButton {
                Diag.key: "grasp.back"
                visible: page.StackView.view !== null && page.StackView.view.depth > 1
                ToolTip.text: "返回"
                ToolTip.visible: hovered
                onClicked: page.StackView.view.pop()
                contentItem: ShellIcon {
                    name: "arrow_back"
                    color: AppTheme.textOnSurface
                }
            }
            Label {
                Layout.fillWidth: true
                Layout.leftMargin: AppTheme.elementSpacing
                text: "视觉抓取"
                font.pixelSize: AppTheme.titleLargeSize
                font.weight: Font.DemiBold
                color: AppTheme.textOnSurface
                elide: Text.ElideRight
            }
        }
    }

    Flickable {
        id: scroller
        objectName: "grasp.scroller"
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 2 * AppTheme.pagePadding
        clip: true
        // Draggable also when everything fits, so that the list can always be pulled; still over the 3D view.
        flickableDirection: Flickable.VerticalFlick
        boundsBehavior: Flickable.DragOverBounds
        interactive: !graspState.pointerOverScene
        ScrollBar.vertical: ScrollBar {}

        // Pulled down past the top and let go: the service is checked again (not while an action runs).
        property bool pulled: false
        onContentYChanged: if (dragging && contentY < -AppTheme.h(80)) pulled = true
        onDraggingChanged: {
            if (!dragging && pulled) {
                pulled = false;
                if (!page.busy)
                    graspState.refreshHealth();
            }
        }

        ColumnLayout {
            id: column
            x: AppTheme.pagePadding
            y: AppTheme.pagePadding
            width: scroller.width - 2 * AppTheme.pagePadding
            spacing: AppTheme.cardSpacing

            // --- intro
            GraspCard {
                objectName: "grasp.intro"
                title: "点云抓取工作流"
                iconName: "visibility"
                Label {
                    Layout.fillWidth: true
                    text: "当前版本先把工作站流程接入 GUI：多帧扫描、点云重建、桌面分割、ICP 位姿拟合。抓取规划会在下一阶段继续接入。"
                    color: "#E0E0E0"
                    wrapMode: Text.Wrap
                    font.pixelSize: AppTheme.bodySize
                }
                Flow {
                    Layout.fillWidth: true
                    spacing: AppTheme.elementSpacing
                    Repeater {
                        model: ["1. 检查服务", "2. 开始扫描", "3. 重建 / 分割", "4. 模型拟合"]
                        TintChip {
                            text: modelData
                            tint: "white"
                        }
                    }
                }
                ProgressBar {
                    objectName: "grasp.progress"
                    Layout.fillWidth: true
                    visible: page.busy
                    indeterminate: true
                }
                Label {
                    objectName: "grasp.busy-label"
                    Layout.fillWidth: true
                    visible: page.busy
                    text: graspState.busyLabel !== "" ? graspState.busyLabel : "处理中..."
                    color: page.cyan
                    wrapMode: Text.Wrap
                    font.pixelSize: AppTheme.bodySize
                }
                Label {
                    objectName: "grasp.notice"
                    Layout.fillWidth: true
                    visible: graspState.notice !== ""
                    text: graspState.notice
                    color: page.green
                    wrapMode: Text.Wrap
                    font.pixelSize: AppTheme.bodySize
                }
                Label {
                    objectName: "grasp.error"
                    Layout.fillWidth: true
                    visible: graspState.error !== ""
                    text: graspState.error
                    color: page.red
                    wrapMode: Text.Wrap
                    font.pixelSize: AppTheme.bodySize
                }
            }

            // --- service
            GraspCard {
                objectName: "grasp.service"
                title: "本地工作站服务"
                iconName: "dns"
                FieldLabel { text: "Service URL" }
                TextField {
                    Diag.key: "grasp.service-url"
                    Layout.fillWidth: true
                    text: graspState.serviceUrl
                    placeholderText: "http://127.0.0.1:8893"
                    onTextEdited: graspState.serviceUrl = text
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: AppTheme.elementSpacing
                    ActionButton {
                        Diag.key: "grasp.check"
                        text: "检查服务"
                        iconName: "monitor_heart"
                        enabled: !page.busy
                        onClicked: graspState.refreshHealth()
                    }
                    TintChip {
                        objectName: "grasp.health-chip"
                        visible: graspState.hasHealth
                        text: graspState.healthOk ? "已就绪" : graspState.healthStatus
                        tint: graspState.healthOk ? page.green : page.orange
                    }
                    Item { Layout.fillWidth: true }
                }
                Flow {
                    Layout.fillWidth: true
                    visible: graspState.hasHealth
                    spacing: AppTheme.elementSpacing
                    StatusPill {
                        label: "Open3D"
                        value: graspState.open3dText
                        tint: graspState.open3dMissing ? page.orange : page.cyan
                    }
                    StatusPill {
                        label: "当前会话"
                        value: graspState.currentSessionLabel
                        tint: page.indigo
                    }
                    StatusPill {
                        label: "当前阶段"
                        value: graspState.stageLabel
                        tint: page.teal
                    }
                }
                Label {
                    objectName: "grasp.health-message"
                    Layout.fillWidth: true
                    visible: graspState.hasHealth && graspState.healthMessage !== ""
                    text: graspState.healthMessage
                    color: graspState.healthOk ? "#E0E0E0" : "#FFD180"
                    wrapMode: Text.Wrap
                    font.pixelSize: AppTheme.bodySize
                }
            }

            // --- scan
            GraspCard {
                objectName: "grasp.scan"
                title: "扫描采集"
                iconName: "camera"
                RowLayout {
                    Layout.fillWidth: true
                    spacing: AppTheme.elementSpacing * 2
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        FieldLabel { text: "当前机器人" }
                        TextEdit {
                            objectName: "grasp.robot"
                            Layout.fillWidth: true
                            readOnly: true
                            selectByMouse: true
                            text: graspState.robotText
                            color: "white"
                            font.pixelSize: AppTheme.bodySize
                            font.bold: true
                        }
                    }
                    StatusPill {
                        objectName: "grasp.runtime-pill"
                        label: "抓取 Runtime"
                        value: graspState.runtimeAddressKnown ? "已连接" : "未连接"
                        tint: graspState.runtimeAddressKnown ? page.green : page.orange
                    }
                }

                // The live preview of the capture runtime.
                Rectangle {
                    id: viewport
                    objectName: "grasp.preview"
                    Layout.fillWidth: true
                    Layout.preferredHeight: AppTheme.h(240)
                    color: "black"
                    radius: AppTheme.r(12)
                    clip: true
                    CameraFrameItem {
                        objectName: "grasp.preview-frame"
                        anchors.fill: parent
                        visible: graspState.hasPreviewFrame
                        image: graspState.previewImage
                        cornerRadius: viewport.radius
                    }
                    ColumnLayout {
                        anchors.centerIn: parent
                        width: parent.width - 2 * AppTheme.pagePadding
                        visible: !graspState.hasPreviewFrame
                        spacing: AppTheme.elementSpacing
                        BusyIndicator {
                            Layout.alignment: Qt.AlignHCenter
                            Layout.preferredWidth: AppTheme.w(32)
                            Layout.preferredHeight: Layout.preferredWidth
                            visible: graspState.previewFetching
                            running: visible
                        }
                        ShellIcon {
                            Layout.alignment: Qt.AlignHCenter
                            visible: !graspState.previewFetching
                            name: "camera_iris"
                            color: "#9E9E9E"
                            Layout.preferredWidth: AppTheme.w(36)
                            Layout.preferredHeight: Layout.preferredWidth
                        }
                        Label {
                            objectName: "grasp.preview-text"
                            Layout.fillWidth: true
                            horizontalAlignment: Text.AlignHCenter
                            wrapMode: Text.Wrap
                            text: graspState.previewText
                            color: "#BDBDBD"
                            font.pixelSize: AppTheme.bodySize
                        }
                    }
                    Rectangle {
                        x: AppTheme.elementSpacing * 1.5
                        y: AppTheme.elementSpacing * 1.5
                        width: badgeLabel.implicitWidth + 3 * AppTheme.elementSpacing
                        height: badgeLabel.implicitHeight + AppTheme.elementSpacing
                        radius: height / 2
                        color: Qt.rgba(0, 0, 0, 0.72)
                        Label {
                            id: badgeLabel
                            objectName: "grasp.preview-badge"
                            anchors.centerIn: parent
                            text: graspState.previewLive ? "抓取实时画面" : "等待抓取画面"
                            color: "white"
                            font.pixelSize: AppTheme.smallSize
                        }
                    }
                }

                RowLayout {
                    Layout.fillWidth: true
                    spacing: AppTheme.elementSpacing
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        FieldLabel { text: "帧数" }
                        TextField {
                            Diag.key: "grasp.count"
                            Layout.fillWidth: true
                            text: graspState.captureCountText
                            inputMethodHints: Qt.ImhDigitsOnly
                            onTextEdited: graspState.captureCountText = text
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        FieldLabel { text: "间隔(s)" }
                        TextField {
                            Diag.key: "grasp.interval"
                            Layout.fillWidth: true
                            text: graspState.intervalText
                            inputMethodHints: Qt.ImhFormattedNumbersOnly
                            onTextEdited: graspState.intervalText = text
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        FieldLabel { text: "首帧等待(s)" }
                        TextField {
                            Diag.key: "grasp.settle"
                            Layout.fillWidth: true
                            text: graspState.settleText
                            inputMethodHints: Qt.ImhFormattedNumbersOnly
                            onTextEdited: graspState.settleText = text
                        }
                    }
                }
                ActionButton {
                    Diag.key: "grasp.scan-start"
                    text: "开始扫描"
                    iconName: "camera"
                    enabled: !page.busy && graspState.robotSelected
                    onClicked: graspState.startScan()
                }
                RowLayout {
                    Layout.fillWidth: true
                    visible: graspState.hasScan
                    spacing: AppTheme.elementSpacing
                    MetricTile {
                        iconName: "photo_size_select"
                        label: "采集帧数"
                        value: graspState.scanCaptureCount
                    }
                    MetricTile {
                        iconName: "history"
                        label: "当前会话"
                        value: graspState.currentSessionLabel
                    }
                }
                // The captures of the scan, as the service shows them.
                ListView {
                    id: gallery
                    objectName: "grasp.gallery"
                    Layout.fillWidth: true
                    Layout.preferredHeight: AppTheme.h(132)
                    visible: graspState.hasScan
                    orientation: ListView.Horizontal
                    spacing: AppTheme.w(10)
                    clip: true
                    model: graspState.captureTiles
                    delegate: Rectangle {
                        required property var modelData
                        width: AppTheme.w(168)
                        height: gallery.height
                        radius: AppTheme.r(10)
                        color: "#101820"
                        clip: true
                        CaptureThumbnailLoader {
                            id: thumbnail
                            source: modelData.url
                        }
                        CameraFrameItem {
                            anchors.fill: parent
                            visible: !thumbnail.failed
                            image: thumbnail.image
                            cornerRadius: parent.radius
                        }
                        ShellIcon {
                            objectName: "grasp.thumbnail-broken"
                            anchors.centerIn: parent
                            visible: thumbnail.failed
                            name: "broken_image"
                            color: "#9E9E9E"
                            width: AppTheme.w(32)
                            height: width
                        }
                        Rectangle {
                            x: AppTheme.elementSpacing
                            y: AppTheme.elementSpacing
                            width: indexLabel.implicitWidth + 2 * AppTheme.elementSpacing
                            height: indexLabel.implicitHeight + 4
                            radius: height / 2
                            color: Qt.rgba(0, 0, 0, 0.72)
                            Label {
                                id: indexLabel
                                anchors.centerIn: parent
                                text: "#" + modelData.captureIndex
                                color: "white"
                                font.pixelSize: AppTheme.smallSize
                            }
                        }
                        Rectangle {
                            anchors.left: parent.left
                            anchors.right: parent.right
                            anchors.bottom: parent.bottom
                            height: captionLabel.implicitHeight + AppTheme.elementSpacing * 2
                            gradient: Gradient {
                                GradientStop { position: 0.0; color: "transparent" }
                                GradientStop { position: 0.45; color: Qt.rgba(0, 0, 0, 0.8) }
                            }
                            Label {
                                id: captionLabel
                                anchors.left: parent.left
                                anchors.bottom: parent.bottom
                                anchors.margins: AppTheme.elementSpacing
                                text: "frame " + modelData.frameId
                                color: "white"
                                font.pixelSize: AppTheme.smallSize
                            }
                        }
                    }
                }
            }

            // --- workflow
            GraspCard {
                objectName: "grasp.workflow"
                title: "处理流程"
                iconName: "tune"
                Flow {
                    Layout.fillWidth: true
                    spacing: AppTheme.elementSpacing
                    ActionButton {
                        Diag.key: "grasp.reconstruct"
                        text: "重建"
                        iconName: "blur_on"
                        enabled: !page.busy && graspState.hasScan
                        onClicked: graspState.runReconstruction()
                    }
                    ActionButton {
                        Diag.key: "grasp.segment"
                        text: "分割"
                        iconName: "scatter_plot"
                        enabled: !page.busy && graspState.hasReconstruction
                        onClicked: graspState.runSegmentation()
                    }
                    ActionButton {
                        Diag.key: "grasp.fit"
                        text: "拟合"
                        iconName: "center_focus_strong"
                        enabled: !page.busy && graspState.hasSegmentation
                        onClicked: graspState.runPoseFit()
                    }
                }
                FieldLabel { text: "目标模型路径" }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: AppTheme.elementSpacing
                    TextField {
                        Diag.key: "grasp.model-path"
                        Layout.fillWidth: true
                        text: graspState.modelPath
                        placeholderText: "/path/to/object_model.ply"
                        onTextEdited: graspState.modelPath = text
                    }
                    ActionButton {
                        Diag.key: "grasp.pick-model"
                        text: "选择模型"
                        iconName: "folder_open"
                        enabled: !page.busy
                        onClicked: graspState.pickModelPath()
                    }
                }
                FieldLabel { text: "选择聚类" }
                AppComboBox {
                    Diag.key: "grasp.cluster"
                    Layout.fillWidth: true
                    model: graspState.clusterEntries
                    textRole: "text"
                    valueRole: "rank"
                    currentIndex: graspState.selectedClusterIndex
                    enabled: !page.busy && graspState.clusterEntries.length > 0
                    onActivated: index => {
                        graspState.selectCluster(graspState.clusterEntries[index].rank);
                        currentIndex = Qt.binding(() => graspState.selectedClusterIndex);
                    }
                }
            }

            // --- 3D view
            GraspCard {
                objectName: "grasp.visualization"
                title: "点云 3D 视图"
                iconName: "view_in_ar"
                Label {
                    objectName: "grasp.scene-hint"
                    Layout.fillWidth: true
                    text: graspState.pointCloudScenePath === ""
                          ? "完成点云重建后，这里会显示点云本体。完成分割后会叠加选中聚类，完成拟合后会叠加物体坐标系。"
                          : "当前直接渲染工作站输出的 .ply 点云。视角可拖拽旋转，滚轮可缩放。"
                    color: "#CFD8DC"
                    wrapMode: Text.Wrap
                    font.pixelSize: AppTheme.bodySize
                }
                AppButton {
                    id: armChip
                    Diag.key: "grasp.arm-reference"
                    checkable: true
                    checked: graspState.showArmReference
                    text: "显示机械臂参考"
                    flat: !checked
                    highlighted: checked
                    Material.accent: "#37474F"
                    leftPadding: AppTheme.w(18) + 2.5 * AppTheme.elementSpacing
                    onToggled: {
                        graspState.showArmReference = checked;
                        checked = Qt.binding(() => graspState.showArmReference);
                    }
                    ShellIcon {
                        name: "precision_manufacturing"
                        color: "white"
                        width: AppTheme.w(18)
                        height: width
                        anchors.left: parent.left
                        anchors.leftMargin: 1.5 * AppTheme.elementSpacing
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
                PointCloudSceneView {
                    id: sceneView
                    objectName: "grasp.scene"
                    Layout.fillWidth: true
                    Layout.preferredHeight: AppTheme.h(360)
                    scenePath: graspState.pointCloudScenePath
                    sceneVersionKey: graspState.pointCloudSceneVersionKey
                    highlightedClusterPath: graspState.highlightedClusterPath
                    fittedPoseMatrix: graspState.fitTransform
                    overlayFrames: []
                    showArmModel: graspState.showArmReference
                    onPointerInsideChanged: graspState.pointerOverScene = pointerInside
                }
                RowLayout {
                    Layout.fillWidth: true
                    visible: graspState.hasReconstruction || graspState.hasSegmentation || graspState.hasFit
                    spacing: AppTheme.elementSpacing
                    MetricTile {
                        visible: graspState.hasReconstruction
                        iconName: "blur_on"
                        label: "点云点数"
                        value: graspState.reconstructionPointCount
                    }
                    MetricTile {
                        visible: graspState.hasSegmentation
                        iconName: "scatter_plot"
                        label: "聚类数量"
                        value: graspState.segmentationClusterCount
                    }
                    MetricTile {
                        visible: graspState.hasFit
                        iconName: "center_focus_strong"
                        label: "ICP Fitness"
                        value: graspState.fitFitnessShort
                    }
                }
            }

            // --- result summary
            GraspCard {
                objectName: "grasp.result"
                title: "结果摘要"
                iconName: "receipt"
                SummaryBlock {
                    visible: graspState.hasReconstruction
                    title: "重建结果"
                    lines: ["点云点数 " + graspState.reconstructionPointCount,
                            "采集帧数 " + graspState.reconstructionCaptureCount]
                }
                SummaryBlock {
                    visible: graspState.hasSegmentation
                    title: "分割结果"
                    lines: graspState.selectedClusterRank !== undefined && graspState.selectedClusterRank !== null
                           ? ["聚类数量 " + graspState.segmentationClusterCount,
                              "当前聚类 " + graspState.selectedClusterRank]
                           : ["聚类数量 " + graspState.segmentationClusterCount]
                }
                Repeater {
                    model: graspState.hasSegmentation ? graspState.clusterSummaryLines : []
                    Label {
                        Layout.fillWidth: true
                        text: modelData
                        color: "#CFD8DC"
                        font.pixelSize: AppTheme.smallSize
                        wrapMode: Text.Wrap
                    }
                }
                SummaryBlock {
                    visible: graspState.hasFit
                    title: "拟合结果"
                    lines: ["ICP fitness " + graspState.fitFitness, "ICP RMSE " + graspState.fitRmse,
                            "平移 " + graspState.fitTranslation]
                }
                Label {
                    objectName: "grasp.result-empty"
                    Layout.fillWidth: true
                    visible: !graspState.hasScan && !graspState.hasReconstruction && !graspState.hasSegmentation
                             && !graspState.hasFit
                    text: "还没有产生结果。建议顺序：检查服务 -> 扫描 -> 重建 -> 分割 -> 拟合。"
                    color: "#9E9E9E"
                    wrapMode: Text.Wrap
                    font.pixelSize: AppTheme.bodySize
                }
            }
        }
    }
}

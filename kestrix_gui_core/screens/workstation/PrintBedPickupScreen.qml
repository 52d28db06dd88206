import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kestrix

// The print-bed pickup page "打印板取件", pushed as a full page by the home panel: the stage card, the status
// banner, the summary boxes, the 3D view of the bed with the planned key frames, and the service, printer and
// recipe, readiness and workflow cards. From 1180 pixels of width the cards stand in the left column beside the
// summary and the view, below it all in one column. While the pointer is over the 3D view the page stands still,
// so the wheel zooms the view alone. Layout and bindings only; PrintBedPickupScreenState decides.
Page {
    id: page

    readonly property alias pageState: pickupState
    readonly property bool busy: pickupState.busy
    readonly property bool wide: scroller.width >= 1180
    readonly property color lightBlue: "#93C5FD"
    readonly property color readyGreen: "#22C55E"
    readonly property color alertOrange: "#F97316"

    Material.theme: Material.Dark

    background: Rectangle {
        gradient: Gradient {
            GradientStop { position: 0.0; color: "#0B1220" }
            GradientStop { position: 1.0; color: "#111827" }
        }
    }

    PrintBedPickupScreenState {
        id: pickupState
        onMarkReadyConfirmationRequested: markReadyDialog.open()
    }

    // A small caption above a field.
    component FieldLabel: Label {
        color: "#CFD8DC"
        font.pixelSize: AppTheme.smallSize
    }

    header: TaskPageHeader {
        title: "打印板取件"
        backKey: "pickup.back"
        page: page
    }

    Flickable {
        id: scroller
        objectName: "pickup.scroller"
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 2 * AppTheme.pagePadding
        clip: true
        flickableDirection: Flickable.VerticalFlick
        boundsBehavior: Flickable.StopAtBounds
        interactive: !pickupState.sceneHovered
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            x: AppTheme.pagePadding
            y: AppTheme.pagePadding
            width: scroller.width - 2 * AppTheme.pagePadding
            spacing: AppTheme.cardSpacing

            // --- stage card
            Rectangle {
                objectName: "pickup.stage-card"
                Layout.fillWidth: true
                implicitHeight: stageRow.implicitHeight + 2 * AppTheme.pagePadding
                radius: AppTheme.r(20)
                color: "#1F2A1A"
                border.width: 1
                border.color: Qt.rgba(0.96, 0.62, 0.04, 0.3)
                RowLayout {
                    id: stageRow
                    x: AppTheme.pagePadding
                    y: AppTheme.pagePadding
                    width: parent.width - 2 * AppTheme.pagePadding
                    spacing: AppTheme.elementSpacing * 1.5
                    Rectangle {
                        Layout.preferredWidth: AppTheme.w(52)
                        Layout.preferredHeight: Layout.preferredWidth
                        Layout.alignment: Qt.AlignTop
                        radius: AppTheme.r(14)
                        color: Qt.rgba(0.96, 0.62, 0.04, 0.18)
                        ShellIcon {
                            anchors.centerIn: parent
                            name: "printer"
                            color: "#FCD34D"
                            width: AppTheme.w(30)
                            height: width
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Label {
                            objectName: "pickup.stage-label"
                            Layout.fillWidth: true
                            text: pickupState.stageLabel
                            color: "white"
                            font.weight: Font.ExtraBold
                            font.pixelSize: AppTheme.titleLargeSize
                            elide: Text.ElideRight
                        }
                        Label {
                            objectName: "pickup.stage-hint"
                            Layout.fillWidth: true
                            text: page.busy && pickupState.busyLabel !== "" ? pickupState.busyLabel
                                                                            : pickupState.stageHint
                            color: Qt.rgba(1, 1, 1, 0.68)
                            font.pixelSize: AppTheme.bodySize
                            wrapMode: Text.Wrap
                        }
                    }
                }
            }

            // --- status banner: the error wins
            TaskStatusBanner {
                objectName: "pickup.banner"
                textObjectName: "pickup.banner-text"
                errorText: pickupState.errorMessage
                statusText: pickupState.statusMessage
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
                    objectName: "pickup.left-column"
                    Layout.row: page.wide ? 0 : 1
                    Layout.column: 0
                    Layout.preferredWidth: blocks.leftWidth
                    Layout.maximumWidth: blocks.leftWidth
                    Layout.alignment: Qt.AlignTop
                    spacing: AppTheme.cardSpacing

                    // --- service
                    TaskCard {
                        objectName: "pickup.service"
                        title: "服务状态"
                        Flow {
                            Layout.fillWidth: true
                            spacing: AppTheme.elementSpacing
                            TaskActionButton {
                                Diag.key: "pickup.check"
                                text: "检查服务"
                                iconName: "monitor_heart"
                                enabled: !page.busy
                                onClicked: pickupState.refreshHealth()
                            }
                            TaskActionButton {
                                Diag.key: "pickup.refresh-catalogs"
                                text: "刷新打印机/工艺"
                                iconName: "refresh"
                                outlined: true
                                enabled: !page.busy
                                onClicked: pickupState.refreshCatalogs()
                            }
                        }
                        Label {
                            objectName: "pickup.health-line"
                            Layout.fillWidth: true
                            visible: text !== ""
                            text: pickupState.healthLine
                            color: "#E0E0E0"
                            font.pixelSize: AppTheme.bodySize
                            wrapMode: Text.Wrap
                        }
                    }

                    // --- printer and recipe
                    TaskCard {
                        objectName: "pickup.selection"
                        title: "打印机与取件工艺"
                        FieldLabel { text: "打印机" }
                        TaskCatalogChoice {
                            Diag.key: "pickup.printer"
                            busy: page.busy
                            entries: pickupState.printerEntries
                            selectedIndex: pickupState.selectedPrinterIndex
                            onChosen: value => pickupState.selectPrinter(value)
                        }
                        FieldLabel { text: "取件工艺" }
                        TaskCatalogChoice {
                            Diag.key: "pickup.recipe"
                            busy: page.busy
                            entries: pickupState.recipeEntries
                            selectedIndex: pickupState.selectedRecipeIndex
                            onChosen: value => pickupState.selectRecipe(value)
                        }
                        Label {
                            objectName: "pickup.selection-summary"
                            Layout.fillWidth: true
                            visible: text !== ""
                            text: pickupState.selectionSummary
                            color: Qt.rgba(1, 1, 1, 0.6)
                            font.pixelSize: AppTheme.smallSize
                            wrapMode: Text.Wrap
                        }
                    }

                    // --- printer readiness
                    TaskCard {
                        objectName: "pickup.ready"
                        title: "打印机就绪状态"
                        Flow {
                            Layout.fillWidth: true
                            spacing: AppTheme.elementSpacing
                            TaskActionButton {
                                Diag.key: "pickup.check-ready"
                                text: "检查就绪"
                                iconName: "verified"
                                enabled: !page.busy
                                onClicked: pickupState.checkReady()
                            }
                            TaskActionButton {
                                Diag.key: "pickup.mark-ready"
                                text: "人工 Mark Ready"
                                iconName: "touch_app"
                                outlined: true
                                enabled: !page.busy
                                onClicked: pickupState.requestMarkReady()
                            }
                        }
                        Flow {
                            objectName: "pickup.ready-chips"
                            Layout.fillWidth: true
                            visible: pickupState.hasReadyCheck
                            spacing: AppTheme.elementSpacing
                            TaskInfoChip {
                                objectName: "pickup.ready-flag"
                                tint: pickupState.printerReady ? page.readyGreen : page.alertOrange
                                iconName: pickupState.printerReady ? "check_circle" : "error"
                                text: pickupState.printerReady ? "Ready" : "Not Ready"
                            }
                            TaskInfoChip {
                                objectName: "pickup.ready-mode"
                                tint: page.lightBlue
                                iconName: "tune"
                                text: pickupState.readyModeText
                            }
                            TaskInfoChip {
                                objectName: "pickup.hotend"
                                tint: "#FDBA74"
                                iconName: "local_fire_department"
                                text: pickupState.hotendText
                            }
                            TaskInfoChip {
                                objectName: "pickup.bed"
                                tint: "#FCD34D"
                                iconName: "thermostat"
                                text: pickupState.bedText
                            }
                        }
                        Label {
                            objectName: "pickup.ready-reasons"
                            Layout.fillWidth: true
                            visible: pickupState.hasReadyCheck && text !== ""
                            text: pickupState.readyReasonsLine
                            color: "#FDBA74"
                            font.pixelSize: AppTheme.bodySize
                            wrapMode: Text.Wrap
                        }
                    }

                    // --- workflow
                    TaskCard {
                        objectName: "pickup.workflow"
                        title: "流程操作"
                        Flow {
                            Layout.fillWidth: true
                            spacing: AppTheme.elementSpacing
                            TaskActionButton {
                                Diag.key: "pickup.one-click"
                                text: "一键取件规划"
                                iconName: "auto_fix_high"
                                enabled: !page.busy && pickupState.robotSelected
                                onClicked: pickupState.runOneClickPlanning()
                            }
                            TaskActionButton {
                                Diag.key: "pickup.execute"
                                text: "执行取件"
                                iconName: "play_arrow"
                                outlined: true
                                enabled: !page.busy && pickupState.planExecutable
                                onClicked: pickupState.executePlan()
                            }
                        }
                        Label {
                            objectName: "pickup.busy-label"
                            Layout.fillWidth: true
                            visible: pickupState.busyLabel !== ""
                            text: pickupState.busyLabel
                            color: Qt.rgba(1, 1, 1, 0.7)
                            font.pixelSize: AppTheme.bodySize
                            wrapMode: Text.Wrap
                        }
                    }
                }

                ColumnLayout {
                    id: rightColumn
                    objectName: "pickup.right-column"
                    Layout.row: 0
                    Layout.column: page.wide ? 1 : 0
                    Layout.preferredWidth: blocks.rightWidth
                    Layout.maximumWidth: blocks.rightWidth
                    Layout.alignment: Qt.AlignTop
                    spacing: AppTheme.cardSpacing

                    // --- summary
                    Flow {
                        id: summary
                        objectName: "pickup.summary"
                        Layout.fillWidth: true
                        spacing: AppTheme.cardSpacing
                        TaskMetricCard {
                            availableWidth: summary.width
                            tint: "#38BDF8"
                            iconName: "printer"
                            title: "当前阶段"
                            value: pickupState.stageLabel
                            detail: pickupState.phaseDetail
                        }
                        TaskMetricCard {
                            availableWidth: summary.width
                            tint: "#F59E0B"
                            iconName: "receipt"
                            title: "工艺"
                            value: pickupState.recipeValue
                            detail: pickupState.recipeDetail
                        }
                        TaskMetricCard {
                            availableWidth: summary.width
                            tint: "#22C55E"
                            iconName: "my_location"
                            title: "位姿估计"
                            value: pickupState.estimateValue
                            detail: pickupState.estimateDetail
                        }
                        TaskMetricCard {
                            availableWidth: summary.width
                            tint: "#A78BFA"
                            iconName: "precision_manufacturing"
                            title: "取件规划"
                            value: pickupState.planValue
                            detail: pickupState.planDetail
                        }
                    }

                    // --- 3D view
                    TaskCard {
                        objectName: "pickup.scene-card"
                        title: "板面 3D 视图"
                        Flow {
                            Layout.fillWidth: true
                            spacing: AppTheme.elementSpacing
                            TaskInfoChip {
                                objectName: "pickup.model-chip"
                                tint: page.lightBlue
                                iconName: "view_in_ar"
                                text: pickupState.fittedModelPath !== "" ? "含打印件拟合模型" : "仅场景点云"
                            }
                            TaskInfoChip {
                                objectName: "pickup.frame-count"
                                tint: "#FCD34D"
                                iconName: "my_location"
                                text: pickupState.overlayCountText
                            }
                            TaskInfoChip {
                                tint: "#D1D5DB"
                                iconName: "open_with"
                                text: "滚轮缩放 · 拖拽旋转"
                            }
                        }
                        PointCloudSceneView {
                            id: sceneView
                            objectName: "pickup.scene"
                            Layout.fillWidth: true
                            Layout.preferredHeight: AppTheme.h(AppTheme.isMobile ? 360 : AppTheme.isTablet ? 420 : 540)
                            scenePath: pickupState.scenePath
                            sceneVersionKey: pickupState.sceneVersionKey
                            highlightedClusterPath: pickupState.highlightedClusterPath
                            fittedModelPath: pickupState.fittedModelPath
                            overlayFrames: pickupState.overlayFrames
                            showArmModel: true
                            onPointerInsideChanged: pickupState.sceneHovered = pointerInside
                        }
                    }
                }
            }
        }
    }

    // Marking by hand lets the arm into the printer: the operator confirms what the printer cannot report.
    Dialog {
        id: markReadyDialog
        objectName: "pickup.mark-ready-dialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        closePolicy: Popup.CloseOnEscape
        width: Math.min(AppTheme.w(460), (parent ? parent.width : 460) - 2 * AppTheme.pagePadding)
        title: "人工标记打印机就绪"
        background: Rectangle {
            color: AppTheme.card
            radius: AppTheme.dialogRadius
        }
        header: Label {
            text: markReadyDialog.title
            font.bold: true
            font.pixelSize: AppTheme.titleMediumSize
            padding: AppTheme.pagePadding
            bottomPadding: 0
        }
        contentItem: Label {
            objectName: "pickup.mark-ready-text"
            text: "请确认打印件已冷却、喷嘴与热床温度安全、打印机内无人操作后再标记。标记后机械臂可能进入打印机取件。"
            wrapMode: Text.Wrap
        }
        footer: DialogButtonBox {
            background: Item {}
            AppButton {
                Diag.key: "pickup.mark-ready.cancel"
                text: "取消"
                flat: true
                onClicked: markReadyDialog.close()
            }
            AppButton {
                Diag.key: "pickup.mark-ready.confirm"
                text: "确认标记"
                flat: true
                onClicked: {
                    markReadyDialog.close();
                    pickupState.confirmMarkReady();
                }
            }
        }
    }
}

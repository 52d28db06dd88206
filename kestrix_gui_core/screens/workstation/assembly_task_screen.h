#pragma once

#include "kestrix_gui_core/models/grasp/point_cloud_grasp_results.h"
#include "kestrix_gui_core/models/grasp/scene_frame_overlay.h"
#include "kestrix_gui_core/models/pose.h"
#include "kestrix_gui_core/models/workstation/assembly_catalogs.h"
#include "kestrix_gui_core/models/workstation/assembly_pose_estimate_result.h"
#include "kestrix_gui_core/models/workstation/assembly_process_plan_result.h"
#include "kestrix_gui_core/models/workstation/assembly_service_health.h"
#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/screens/page_action_runner.h"
#include "kestrix_gui_core/utils/ordered_text_map.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace kestrix {

class AssemblyService;
class CaptureRuntimeService;
class PointCloudGraspService;
class TaskMotionSteps;
struct TaskMotionTimings;

// A voxel edge the operator can pick for segmentation instead of typing one.
struct SegmentationPreset {
    double voxelSizeM;
    QString displayLabel;
};

// State of the assembly task page: the operator checks the workstation service, picks a part and a process
// from its catalogue, scans the scene with the selected arm's wrist camera, reconstructs and segments it, has
// the service estimate the part's pose in a cluster and plan the grasp and the place. One action runs at a
// time behind a busy flag; each stored result drops every later one, a failed action keeps them all. What an
// action brings back after the page closed is dropped. Persists nothing.
class AssemblyTaskScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QString captureCountText READ captureCountText WRITE setCaptureCountText NOTIFY fieldsChanged)
    Q_PROPERTY(QString intervalText READ intervalText WRITE setIntervalText NOTIFY fieldsChanged)
    Q_PROPERTY(QString settleText READ settleText WRITE setSettleText NOTIFY fieldsChanged)
    Q_PROPERTY(
        QString segmentationVoxelText READ segmentationVoxelText WRITE setSegmentationVoxelText NOTIFY fieldsChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString busyLabel READ busyLabelText NOTIFY changed)
    Q_PROPERTY(QString statusMessage READ statusMessageText NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY changed)
    Q_PROPERTY(bool removeTablePlane READ removeTablePlane WRITE setRemoveTablePlane NOTIFY changed)
    // What the page shows, derived from the results and choices above.
    Q_PROPERTY(bool robotSelected READ robotSelected NOTIFY changed)
    Q_PROPERTY(bool hasHealth READ hasHealth NOTIFY changed)
    Q_PROPERTY(QString healthLine READ healthLine NOTIFY changed)
    Q_PROPERTY(QString cameraSourcesLine READ cameraSourcesLine NOTIFY changed)
    Q_PROPERTY(QString stageLabel READ stageLabel NOTIFY changed)
    Q_PROPERTY(QString stageHint READ stageHint NOTIFY changed)
    Q_PROPERTY(QVariantList stages READ stagesVariant NOTIFY changed)
    Q_PROPERTY(bool hasScan READ hasScan NOTIFY changed)
    Q_PROPERTY(bool hasReconstruction READ hasReconstruction NOTIFY changed)
    Q_PROPERTY(bool hasSegmentation READ hasSegmentation NOTIFY changed)
    Q_PROPERTY(bool canEstimate READ canEstimate NOTIFY changed)
    Q_PROPERTY(bool canPlan READ canPlan NOTIFY changed)
    Q_PROPERTY(bool canExecute READ canExecute NOTIFY changed)
    Q_PROPERTY(QString phaseDetail READ phaseDetail NOTIFY changed)
    Q_PROPERTY(QString partValue READ partValue NOTIFY changed)
    Q_PROPERTY(QString partDetail READ partDetail NOTIFY changed)
    Q_PROPERTY(QString estimateValue READ estimateValue NOTIFY changed)
    Q_PROPERTY(QString estimateDetail READ estimateDetail NOTIFY changed)
    Q_PROPERTY(QString planValue READ planValue NOTIFY changed)
    Q_PROPERTY(QString planDetail READ planDetail NOTIFY changed)
    Q_PROPERTY(QVariantList partEntries READ partEntries NOTIFY changed)
    Q_PROPERTY(int selectedPartIndex READ selectedPartIndex NOTIFY changed)
    Q_PROPERTY(QVariantList processEntries READ processEntries NOTIFY changed)
    Q_PROPERTY(int selectedProcessIndex READ selectedProcessIndex NOTIFY changed)
    Q_PROPERTY(QString selectionSummary READ selectionSummary NOTIFY changed)
    Q_PROPERTY(bool placePoseRecorded READ placePoseRecorded NOTIFY changed)
    Q_PROPERTY(QVariantList presetEntries READ presetEntries NOTIFY fieldsChanged)
    Q_PROPERTY(QVariantList clusterEntries READ clusterEntries NOTIFY changed)
    Q_PROPERTY(int selectedClusterIndex READ selectedClusterIndex NOTIFY changed)
    Q_PROPERTY(QString clusterDetail READ clusterDetail NOTIFY changed)
    Q_PROPERTY(QString scenePath READ scenePathText NOTIFY changed)
    Q_PROPERTY(QString sceneVersionKey READ sceneVersionKeyText NOTIFY changed)
    Q_PROPERTY(QString highlightedClusterPath READ highlightedClusterPathText NOTIFY changed)
    Q_PROPERTY(QString fittedModelPath READ fittedModelPath NOTIFY changed)
    // The key frames follow the arm: they change with every result and every new end-effector pose.
    Q_PROPERTY(QVariantList overlayFrames READ overlayFramesVariant NOTIFY overlaysChanged)
    Q_PROPERTY(QString overlayCountText READ overlayCountText NOTIFY overlaysChanged)
    Q_PROPERTY(bool poseKnown READ poseKnown NOTIFY overlaysChanged)
    Q_PROPERTY(bool sceneHovered READ sceneHovered WRITE setSceneHovered NOTIFY sceneHoveredChanged)

public:
    static inline const QString kDefaultServiceUrl = QStringLiteral("http://127.0.0.1:8893");
    static inline const QList<double> kGripperExclusionBoxMm{-110.0, 115.0, 10.0, 100.0, 0.0, 165.0};
    // fast, standard, fine
    static const QList<SegmentationPreset> &segmentationPresets();

    // Takes the container of the application's provider scope (as QML creates it).
    explicit AssemblyTaskScreenState(QObject *parent = nullptr);
    explicit AssemblyTaskScreenState(ProviderContainer &container, QObject *parent = nullptr);
    ~AssemblyTaskScreenState() override;

    // The command owner of this page on the arm's coordinator.
    static QString owner();

    QString serviceUrl() const { return _serviceUrlText; }
    // The page offers no control for it and keeps the default; a test points it at its own service.
    void setServiceUrl(const QString &text) { _serviceUrlText = text; }
    QString captureCountText() const { return _captureCountText; }
    void setCaptureCountText(const QString &text);
    QString intervalText() const { return _intervalText; }
    void setIntervalText(const QString &text);
    QString settleText() const { return _settleText; }
    void setSettleText(const QString &text);
    QString segmentationVoxelText() const { return _segmentationVoxelText; }
    void setSegmentationVoxelText(const QString &text);
    bool removeTablePlane() const { return _removeTablePlane; }
    void setRemoveTablePlane(bool on);

    bool busy() const { return _actions.busy(); }
    const std::optional<QString> &busyLabel() const { return _actions.busyLabel(); }
    QString busyLabelText() const { return busyLabel().value_or(QString()); }
    const std::optional<QString> &statusMessage() const { return _actions.statusMessage(); }
    QString statusMessageText() const { return statusMessage().value_or(QString()); }
    const std::optional<QString> &errorMessage() const { return _actions.errorMessage(); }
    QString errorMessageText() const { return errorMessage().value_or(QString()); }

    const std::optional<AssemblyServiceHealth> &serviceHealth() const { return _serviceHealth; }
    const std::optional<AssemblyPartsCatalog> &partsCatalog() const { return _partsCatalog; }
    const std::optional<AssemblyProcessesCatalog> &processesCatalog() const { return _processesCatalog; }
    const std::optional<QString> &selectedPartId() const { return _selectedPartId; }
    const std::optional<QString> &selectedProcessId() const { return _selectedProcessId; }
    std::optional<AssemblyPartSpec> selectedPart() const;
    std::optional<AssemblyProcessSpec> selectedProcess() const;
    const std::optional<PointCloudScanResult> &scanResult() const { return _scanResult; }
    const std::optional<PointCloudReconstructionResult> &reconstructionResult() const { return _reconstructionResult; }
    const std::optional<PointCloudSegmentationResult> &segmentationResult() const { return _segmentationResult; }
    const std::optional<qint64> &selectedClusterRank() const { return _selectedClusterRank; }
    const std::optional<AssemblyPoseEstimateResult> &poseEstimate() const { return _poseEstimate; }
    const std::optional<AssemblyProcessPlanResult> &processPlan() const { return _processPlan; }
    const std::optional<AssemblyPoseMatrix> &placePoseOverride() const { return _placePoseOverride; }
    // The session of the latest result (plan, estimate, segmentation, reconstruction, scan); none without one.
    std::optional<QString> taskSessionId() const;
    // Whether the voxel field stands on the preset (within 0.00005 m).
    bool _isSegmentationPresetSelected(const SegmentationPreset &preset) const;

    // --- what the page shows
    bool robotSelected() const { return _selectedRobot.has_value(); }
    const std::optional<Pose> &endEffectorPose() const { return _endEffectorPose; }
    bool poseKnown() const { return _endEffectorPose.has_value(); }
    bool hasHealth() const { return _serviceHealth.has_value(); }
    QString healthLine() const;
    QString cameraSourcesLine() const;
    QString stageLabel() const;
    QString stageHint() const;
    QVariantList stagesVariant() const;
    bool hasScan() const { return _scanResult.has_value(); }
    bool hasReconstruction() const { return _reconstructionResult.has_value(); }
    bool hasSegmentation() const { return _segmentationResult.has_value(); }
    bool canEstimate() const { return _segmentationResult && _selectedPartId; }
    bool canPlan() const { return _poseEstimate && _selectedProcessId; }
    bool canExecute() const { return _processPlan && _processPlan->selectedPlan; }
    QString phaseDetail() const;
    QString partValue() const;
    QString partDetail() const;
    QString estimateValue() const;
    QString estimateDetail() const;
    QString planValue() const;
    QString planDetail() const;
    // {"value": id, "text": displayName} per catalogue entry; the index of the selected one or -1.
    QVariantList partEntries() const;
    int selectedPartIndex() const;
    QVariantList processEntries() const;
    int selectedProcessIndex() const;
    QString selectionSummary() const;
    bool placePoseRecorded() const { return _placePoseOverride.has_value(); }
    // {"text": "<label> <voxel>", "selected": bool} per preset.
    QVariantList presetEntries() const;
    // {"rank": rank, "text": entry} per cluster; the index shown is the selected rank's, else the first.
    QVariantList clusterEntries() const;
    int selectedClusterIndex() const;
    QString clusterDetail() const;
    std::optional<QString> _scenePath() const;
    std::optional<QString> _sceneVersionKey() const;
    std::optional<QString> _highlightedClusterPath() const;
    QString scenePathText() const { return _scenePath().value_or(QString()); }
    QString sceneVersionKeyText() const { return _sceneVersionKey().value_or(QString()); }
    QString highlightedClusterPathText() const { return _highlightedClusterPath().value_or(QString()); }
    QString fittedModelPath() const;
    QList<SceneFrameOverlay> overlayFrames() const;
    QVariantList overlayFramesVariant() const;
    QString overlayCountText() const;
    bool sceneHovered() const { return _sceneHovered; }
    void setSceneHovered(bool hovered);

    // Actions, as the page's controls start them; each is dropped while another runs.
    Q_INVOKABLE void refreshHealth();
    Q_INVOKABLE void refreshCatalogs();
    Q_INVOKABLE void startScan();
    Q_INVOKABLE void runReconstruction();
    Q_INVOKABLE void runSegmentation();
    Q_INVOKABLE void estimatePose();
    Q_INVOKABLE void planProcess();
    Q_INVOKABLE void runOneClickPlanning();
    Q_INVOKABLE void recordCurrentPlacePose();
    Q_INVOKABLE void selectPart(const QString &partId);
    Q_INVOKABLE void selectProcess(const QString &processId);
    Q_INVOKABLE void selectCluster(qint64 rank);
    Q_INVOKABLE void applySegmentationPreset(int index);
    // Carries the selected plan out on the active arm (the arm, its tool and settings are fixed when it starts).
    Q_INVOKABLE void executePlan();

    // Replaces the limits of the arm steps (tests).
    void setMotionTimings(const TaskMotionTimings &timings);

    // The cluster whose centroid lies nearest the previous object position (ties keep the earlier one); the first
    // listed cluster when there is no usable position or no cluster with a full centroid.
    static qint64 _pickNearestClusterRank(const PointCloudSegmentationResult &segmentation,
                                          const std::optional<QList<double>> &previous);
    // Scans once more from where the arm stands (before grasping), joins the frame to the task's session and
    // plans again; stores all of the review's results together, or none. No plan when the task has no session,
    // part or process.
    QCoro::Task<std::optional<AssemblyProcessPlanResult>> _runPregraspReview(std::optional<Pose> pose,
                                                                             std::optional<OrderedTextMap> robot);
    // The review as a step of the execution: its failure is said and absorbed, so the old plan goes on.
    QCoro::Task<std::optional<AssemblyProcessPlanResult>> _tryRunPregraspReview(std::optional<Pose> pose,
                                                                                std::optional<OrderedTextMap> robot);
    // The plan's steps on one arm, in order; returns the candidate that was carried out.
    QCoro::Task<AssemblyPlanCandidate> _executeAssemblySequence(std::shared_ptr<TaskMotionSteps> steps,
                                                                AssemblyProcessPlanResult plan,
                                                                std::optional<OrderedTextMap> robot);

    // Shared with the print-bed pickup page.
    static qint64 _parseInt(const QString &text);
    static double _parseDouble(const QString &text, double fallback);
    static std::optional<AssemblyPoseMatrix> _poseToMatrix(const std::optional<Pose> &pose);
    // Starts the arm's capture runtime and waits for it only when it did not report ready.
    static QCoro::Task<void> _ensureDeviceCaptureRuntimeReady(std::shared_ptr<CaptureRuntimeService> capture,
                                                              QString host, QString serial);

signals:
    void fieldsChanged();
    void changed();
    void overlaysChanged();
    void sceneHoveredChanged();

private:
    using Self = QPointer<AssemblyTaskScreenState>;
    struct RobotAddress {
        QString host;
        QString serial;
    };

    QString _serviceBaseUrl() const { return _serviceUrlText.trimmed(); }
    static RobotAddress _robotAddress(const std::optional<OrderedTextMap> &robot);
    void _clearFromScan();

    QCoro::Task<void> _refreshHealthInternal();
    QCoro::Task<void> _refreshCatalogsInternal();
    QCoro::Task<void> _startScanInternal(std::optional<OrderedTextMap> robot);
    QCoro::Task<void> _runReconstructionInternal();
    QCoro::Task<void> _runSegmentationInternal();
    QCoro::Task<void> _estimatePoseInternal();
    QCoro::Task<void> _planProcessInternal(std::optional<Pose> pose);
    QCoro::Task<void> _runOneClickPlanningInternal(std::optional<OrderedTextMap> robot, std::optional<Pose> pose);
    QCoro::Task<void> _loadProcessesFor(QString partId);
    QCoro::Task<void> _executePlanInternal(std::shared_ptr<TaskMotionSteps> steps, AssemblyProcessPlanResult plan,
                                           std::optional<OrderedTextMap> robot);
    // The candidate a finished review offers, when the arm may take it: it has a valid approach and grasp.
    std::optional<AssemblyPlanCandidate>
    _adoptableReviewCandidate(const std::optional<AssemblyProcessPlanResult> &plan);

    ProviderContainer &_container;
    PageActionRunner _actions;
    std::shared_ptr<AssemblyService> _assembly;
    std::shared_ptr<PointCloudGraspService> _grasp;
    std::shared_ptr<CaptureRuntimeService> _capture;
    ProviderSubscription _robotSubscription;
    ProviderSubscription _poseSubscription;
    std::optional<OrderedTextMap> _selectedRobot;
    std::optional<Pose> _endEffectorPose;
    std::unique_ptr<TaskMotionTimings> _motionTimings;
    // The running execution's steps, closed when the page goes so that no further step is sent.
    std::weak_ptr<TaskMotionSteps> _motion;

    QString _serviceUrlText = kDefaultServiceUrl;
    QString _captureCountText = QStringLiteral("8");
    QString _intervalText = QStringLiteral("0.8");
    QString _settleText = QStringLiteral("0.3");
    QString _segmentationVoxelText = QStringLiteral("0.003");

    std::optional<AssemblyServiceHealth> _serviceHealth;
    std::optional<AssemblyPartsCatalog> _partsCatalog;
    std::optional<AssemblyProcessesCatalog> _processesCatalog;
    std::optional<QString> _selectedPartId;
    std::optional<QString> _selectedProcessId;
    std::optional<PointCloudScanResult> _scanResult;
    std::optional<PointCloudReconstructionResult> _reconstructionResult;
    std::optional<PointCloudSegmentationResult> _segmentationResult;
    std::optional<qint64> _selectedClusterRank;
    std::optional<AssemblyPoseEstimateResult> _poseEstimate;
    std::optional<AssemblyProcessPlanResult> _processPlan;
    std::optional<AssemblyPoseMatrix> _placePoseOverride;
    bool _removeTablePlane = true;
    bool _sceneHovered = false;
};

} // namespace kestrix

#pragma once

#include "kestrix_gui_core/models/grasp/point_cloud_grasp_results.h"
#include "kestrix_gui_core/models/grasp/scene_frame_overlay.h"
#include "kestrix_gui_core/models/pose.h"
#include "kestrix_gui_core/models/workstation/print_bed_pickup_catalogs.h"
#include "kestrix_gui_core/models/workstation/print_bed_pickup_health.h"
#include "kestrix_gui_core/models/workstation/print_bed_pickup_plan_result.h"
#include "kestrix_gui_core/models/workstation/print_bed_pickup_pose_estimate_result.h"
#include "kestrix_gui_core/models/workstation/print_bed_pickup_ready_check.h"
#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/screens/page_action_runner.h"
#include "kestrix_gui_core/utils/ordered_text_map.h"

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

class CaptureRuntimeService;
class PrintBedPickupService;
class TaskMotionSteps;
struct TaskMotionTimings;

// State of the print-bed pickup page: the operator picks a printer station and a pickup recipe from the
// workstation service's catalogues, has the printer's ready gate checked (or marks it ready by hand after a
// confirmation), lets one-click planning scan the bed with the arm's wrist camera, estimate the part's pose
// and plan the pickup, and executes the plan on the arm captured at its start. The ready gate is asked again
// right before the execution, a plan runs at most once, and nothing moves after the page closed. One action
// runs at a time behind a busy flag; the last success message stays while the next action runs. Each stored
// result drops every later one (catalogues → ready check → scan → estimate → plan). Persists nothing.
class PrintBedPickupScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString busyLabel READ busyLabelText NOTIFY changed)
    Q_PROPERTY(QString statusMessage READ statusMessageText NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY changed)
    Q_PROPERTY(QString stageLabel READ stageLabel NOTIFY changed)
    Q_PROPERTY(bool planExecutable READ planExecutable NOTIFY changed)
    // What the page shows, derived from the results and choices above.
    Q_PROPERTY(QString stageHint READ stageHint CONSTANT)
    Q_PROPERTY(bool robotSelected READ robotSelected NOTIFY changed)
    Q_PROPERTY(QString healthLine READ healthLine NOTIFY changed)
    Q_PROPERTY(QString phaseDetail READ phaseDetail NOTIFY changed)
    Q_PROPERTY(QString recipeValue READ recipeValue NOTIFY changed)
    Q_PROPERTY(QString recipeDetail READ recipeDetail NOTIFY changed)
    Q_PROPERTY(QString estimateValue READ estimateValue NOTIFY changed)
    Q_PROPERTY(QString estimateDetail READ estimateDetail NOTIFY changed)
    Q_PROPERTY(QString planValue READ planValue NOTIFY changed)
    Q_PROPERTY(QString planDetail READ planDetail NOTIFY changed)
    Q_PROPERTY(QVariantList printerEntries READ printerEntries NOTIFY changed)
    Q_PROPERTY(int selectedPrinterIndex READ selectedPrinterIndex NOTIFY changed)
    Q_PROPERTY(QVariantList recipeEntries READ recipeEntries NOTIFY changed)
    Q_PROPERTY(int selectedRecipeIndex READ selectedRecipeIndex NOTIFY changed)
    Q_PROPERTY(QString selectionSummary READ selectionSummary NOTIFY changed)
    Q_PROPERTY(bool hasReadyCheck READ hasReadyCheck NOTIFY changed)
    Q_PROPERTY(bool printerReady READ printerReady NOTIFY changed)
    Q_PROPERTY(QString readyModeText READ readyModeText NOTIFY changed)
    Q_PROPERTY(QString hotendText READ hotendText NOTIFY changed)
    Q_PROPERTY(QString bedText READ bedText NOTIFY changed)
    Q_PROPERTY(QString readyReasonsLine READ readyReasonsLine NOTIFY changed)
    Q_PROPERTY(QString scenePath READ scenePath NOTIFY changed)
    Q_PROPERTY(QString sceneVersionKey READ sceneVersionKey NOTIFY changed)
    Q_PROPERTY(QString highlightedClusterPath READ highlightedClusterPath NOTIFY changed)
    Q_PROPERTY(QString fittedModelPath READ fittedModelPath NOTIFY changed)
    // The key frames follow the arm: they change with every result and every new end-effector pose.
    Q_PROPERTY(QVariantList overlayFrames READ overlayFramesVariant NOTIFY overlaysChanged)
    Q_PROPERTY(QString overlayCountText READ overlayCountText NOTIFY overlaysChanged)
    Q_PROPERTY(bool sceneHovered READ sceneHovered WRITE setSceneHovered NOTIFY sceneHoveredChanged)

public:
    static inline const QString kDefaultServiceUrl = QStringLiteral("http://127.0.0.1:8893");

    // Takes the container of the application's provider scope (as QML creates it).
    explicit PrintBedPickupScreenState(QObject *parent = nullptr);
    explicit PrintBedPickupScreenState(ProviderContainer &container, QObject *parent = nullptr);
    ~PrintBedPickupScreenState() override;

    // The command owner of this page on the arm's coordinator.
    static QString owner();

    QString serviceUrl() const { return _serviceUrlText; }
    // The page offers no control for it and keeps the default; a test points it at its own service.
    void setServiceUrl(const QString &text) { _serviceUrlText = text; }

    bool busy() const { return _actions.busy(); }
    const std::optional<QString> &busyLabel() const { return _actions.busyLabel(); }
    QString busyLabelText() const { return busyLabel().value_or(QString()); }
    const std::optional<QString> &statusMessage() const { return _actions.statusMessage(); }
    QString statusMessageText() const { return statusMessage().value_or(QString()); }
    const std::optional<QString> &errorMessage() const { return _actions.errorMessage(); }
    QString errorMessageText() const { return errorMessage().value_or(QString()); }

    const std::optional<PrintBedPickupHealth> &serviceHealth() const { return _serviceHealth; }
    const std::optional<PrintBedPickupPrintersCatalog> &printersCatalog() const { return _printersCatalog; }
    const std::optional<PrintBedPickupRecipesCatalog> &recipesCatalog() const { return _recipesCatalog; }
    const std::optional<PrintBedPickupReadyCheck> &readyCheck() const { return _readyCheck; }
    const std::optional<PointCloudScanResult> &scanResult() const { return _scanResult; }
    const std::optional<PrintBedPickupPoseEstimateResult> &poseEstimate() const { return _poseEstimate; }
    const std::optional<PrintBedPickupPlanResult> &planResult() const { return _planResult; }
    const std::optional<QString> &selectedPrinterId() const { return _selectedPrinterId; }
    const std::optional<QString> &selectedRecipeId() const { return _selectedRecipeId; }
    std::optional<PrintBedPickupPrinterProfile> selectedPrinter() const;
    std::optional<PrintBedPickupRecipe> selectedRecipe() const;
    QString stageLabel() const;
    // A plan with a selected candidate whose execution has not been started yet.
    bool planExecutable() const;

    // --- what the page shows
    static QString stageHint();
    bool robotSelected() const { return _selectedRobot.has_value(); }
    QString healthLine() const;
    QString phaseDetail() const;
    QString recipeValue() const;
    QString recipeDetail() const;
    QString estimateValue() const;
    QString estimateDetail() const;
    QString planValue() const;
    QString planDetail() const;
    // {"value": id, "text": shown text} per catalogue entry; the index of the selected one or -1.
    QVariantList printerEntries() const;
    int selectedPrinterIndex() const;
    QVariantList recipeEntries() const;
    int selectedRecipeIndex() const;
    QString selectionSummary() const;
    bool hasReadyCheck() const { return _readyCheck.has_value(); }
    bool printerReady() const { return _readyCheck && _readyCheck->ready; }
    QString readyModeText() const;
    QString hotendText() const;
    QString bedText() const;
    // The ready check's reasons joined by " · "; empty without any.
    QString readyReasonsLine() const;
    QString scenePath() const;
    QString sceneVersionKey() const;
    QString highlightedClusterPath() const;
    QString fittedModelPath() const;
    QList<SceneFrameOverlay> overlayFrames() const;
    QVariantList overlayFramesVariant() const;
    QString overlayCountText() const;
    bool sceneHovered() const { return _sceneHovered; }
    void setSceneHovered(bool hovered);

    // Actions, as the page's controls start them; each is dropped while another runs.
    Q_INVOKABLE void refreshHealth();
    Q_INVOKABLE void refreshCatalogs();
    // An empty id chooses no printer.
    Q_INVOKABLE void selectPrinter(const QString &printerId);
    Q_INVOKABLE void selectRecipe(const QString &recipeId);
    Q_INVOKABLE void checkReady();
    // Asks the page to confirm a manual mark-ready (markReadyConfirmationRequested); sends nothing itself.
    Q_INVOKABLE void requestMarkReady();
    // The operator confirmed: marks the selected printer ready on the service.
    Q_INVOKABLE void confirmMarkReady();
    Q_INVOKABLE void runOneClickPlanning();
    // Carries the selected plan out on the active arm (the arm, its tool and settings are fixed when it starts).
    Q_INVOKABLE void executePlan();

    // Replaces the limits of the arm steps (tests).
    void setMotionTimings(const TaskMotionTimings &timings);

signals:
    void changed();
    void overlaysChanged();
    void sceneHoveredChanged();
    void markReadyConfirmationRequested();

private:
    using Self = QPointer<PrintBedPickupScreenState>;

    QString _serviceBaseUrl() const { return _serviceUrlText.trimmed(); }
    void _setPlan(std::optional<PrintBedPickupPlanResult> plan);
    void _dropFromScan();
    // Whether the plan may only run on a printer that reports itself ready.
    bool _planNeedsReadyPrinter(const PrintBedPickupPlanResult &plan) const;

    QCoro::Task<void> _refreshHealthInternal();
    QCoro::Task<void> _refreshCatalogsInternal();
    QCoro::Task<void> _loadRecipesFor(QString printerId);
    QCoro::Task<void> _checkReadyInternal();
    QCoro::Task<void> _startScanInternal(std::optional<OrderedTextMap> robot);
    QCoro::Task<void> _estimatePoseInternal();
    QCoro::Task<void> _planInternal(std::optional<Pose> pose);
    QCoro::Task<void> _runOneClickPlanningInternal(std::optional<OrderedTextMap> robot, std::optional<Pose> pose);
    QCoro::Task<void> _executePlanInternal(std::shared_ptr<TaskMotionSteps> steps, PrintBedPickupPlanResult plan);
    // The printer's gate asked again, the service told, then the arm sequence.
    QCoro::Task<void> _executeCheckedPlan(std::shared_ptr<TaskMotionSteps> steps, PrintBedPickupPlanResult plan);
    QCoro::Task<void> _executePickupSequence(std::shared_ptr<TaskMotionSteps> steps,
                                             PrintBedPickupPlanCandidate candidate);

    ProviderContainer &_container;
    PageActionRunner _actions;
    std::shared_ptr<PrintBedPickupService> _pickup;
    std::shared_ptr<CaptureRuntimeService> _capture;
    ProviderSubscription _robotSubscription;
    ProviderSubscription _poseSubscription;
    std::optional<OrderedTextMap> _selectedRobot;
    std::optional<Pose> _endEffectorPose;
    std::unique_ptr<TaskMotionTimings> _motionTimings;
    // The running execution's steps, closed when the page goes so that no further step is sent.
    std::weak_ptr<TaskMotionSteps> _motion;

    QString _serviceUrlText = kDefaultServiceUrl;
    std::optional<PrintBedPickupHealth> _serviceHealth;
    std::optional<PrintBedPickupPrintersCatalog> _printersCatalog;
    std::optional<PrintBedPickupRecipesCatalog> _recipesCatalog;
    std::optional<PrintBedPickupReadyCheck> _readyCheck;
    std::optional<PointCloudScanResult> _scanResult;
    std::optional<PrintBedPickupPoseEstimateResult> _poseEstimate;
    std::optional<PrintBedPickupPlanResult> _planResult;
    // Set once the plan's execute request went out: the same plan is never carried out twice.
    bool _planExecuted = false;
    std::optional<QString> _selectedPrinterId;
    std::optional<QString> _selectedRecipeId;
    bool _sceneHovered = false;
};

} // namespace kestrix

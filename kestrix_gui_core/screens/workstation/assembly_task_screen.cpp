/*
 * Drives an assembly page from the service check to the arm motion. Scan, reconstruction,
 * segmentation, pose estimate and plan are coroutines, each working on the session id of an
 * earlier result, and storing a new result drops those derived from the old one. The public
 * actions check preconditions and hand a coroutine to _actions; one-click planning chains the same
 * internal steps inside a single action. Execution works on a copy of the plan and rechecks it
 * with a fresh scan at the pre-grasp pose before gripping. The page may be destroyed during a
 * wait, so coroutines test Self before they touch its members again.
 */
#include "kestrix_gui_core/screens/workstation/assembly_task_screen.h"

#include "kestrix_gui_core/models/workstation/task_state_error.h"
#include "kestrix_gui_core/providers/provider_scope.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/providers/selected_robot_provider.h"
#include "kestrix_gui_core/screens/workstation/assembly_task_presentation.h"
#include "kestrix_gui_core/screens/workstation/task_catalog_entries.h"
#include "kestrix_gui_core/screens/workstation/task_plan_run.h"
#include "kestrix_gui_core/services/arm_command_coordinator.h"
#include "kestrix_gui_core/services/arm_command_coordinator_providers.h"
#include "kestrix_gui_core/services/arm_command_owners.h"
#include "kestrix_gui_core/services/camera/capture_runtime_service.h"
#include "kestrix_gui_core/services/camera/capture_runtime_service_provider.h"
#include "kestrix_gui_core/services/grasp/point_cloud_grasp_service.h"
#include "kestrix_gui_core/services/grasp/point_cloud_grasp_service_provider.h"
#include "kestrix_gui_core/services/workstation/assembly_service.h"
#include "kestrix_gui_core/services/workstation/assembly_service_provider.h"
#include "kestrix_gui_core/services/workstation/task_motion_steps.h"
#include "kestrix_gui_core/models/arm_command_exception.h"
#include "kestrix_gui_core/utils/controller_endpoint_policy.h"
#include "kestrix_gui_core/utils/guarded_zone.h"

#include <QNetworkAccessManager>

#include <cmath>

namespace kestrix {

namespace {

const QString kHealthLabel = QStringLiteral("正在检查装配服务...");
const QString kCatalogsLabel = QStringLiteral("正在刷新工件与工序...");
const QString kProcessesLabel = QStringLiteral("正在加载工序配置...");
const QString kScanLabel = QStringLiteral("正在采集装配扫描...");
const QString kReconstructionLabel = QStringLiteral("正在重建工件场景点云...");
const QString kSegmentationLabel = QStringLiteral("正在分割装配工件...");
const QString kEstimateLabel = QStringLiteral("正在估计工件位姿...");
const QString kPlanLabel = QStringLiteral("正在生成装配规划...");
const QString kOneClickLabel = QStringLiteral("正在执行一键规划...");

// These texts are used twice: the public actions show them through _actions.fail without starting
// anything, and the internal steps throw them as TaskStateError, since one-click planning enters
// those steps without passing through the public actions.
const QString kNeedScan = QStringLiteral("请先完成扫描");
const QString kNeedReconstruction = QStringLiteral("请先完成点云重建");
const QString kNeedSegmentation = QStringLiteral("请先完成分割");
const QString kNeedPart = QStringLiteral("请先选择工件");
const QString kNeedEstimate = QStringLiteral("请先完成工件位姿估计");
const QString kNeedProcess = QStringLiteral("请先选择工序");

// Stands in for an unreadable voxel text. It equals the 标准 preset, so such a text also shows that
// preset as selected, and the page and the segmentation request agree on the size used.
constexpr double kDefaultVoxelM = 0.003;
constexpr double kPresetTolerance = 0.00005;

// Tells whether a remembered selection still exists in a freshly loaded list. The member pointer
// names the id field, so one template serves parts and processes. An absent id is never listed,
// and it is tested first because *id needs a value.
template <typename Item, typename Id>
bool listsId(const QList<Item> &items, const std::optional<QString> &id, Id Item::*member)
{
    return id && std::any_of(items.begin(), items.end(), [&](const Item &item) { return item.*member == *id; });
}

} // namespace

const QList<SegmentationPreset> &AssemblyTaskScreenState::segmentationPresets()
{
    // Sizes are in metres; the segmentation request converts them to millimetres. The order
    // matters, because applySegmentationPreset addresses a preset by its position here and
    // presetEntries lists them in the same order.
    static const QList<SegmentationPreset> presets{
        {0.004, QStringLiteral("快速")}, {0.003, QStringLiteral("标准")}, {0.002, QStringLiteral("精细")}};
    return presets;
}

AssemblyTaskScreenState::AssemblyTaskScreenState(QObject *parent)
    : AssemblyTaskScreenState(ProviderScope::requireContainer(), parent)
{
}

// The container is kept by reference and used again in the destructor and during execution, so it
// must outlive the page. The runner reports its own state changes through the changed signal, and
// taskFailureText is what it is given for wording failures.
AssemblyTaskScreenState::AssemblyTaskScreenState(ProviderContainer &container, QObject *parent)
    : QObject(parent), _container(container),
      _actions(
          this, [this] { emit changed(); }, PageActionRunner::StatusWhileBusy::cleared, &taskFailureText)
{
    _assembly = container.read(assemblyServiceProvider);
    _grasp = container.read(pointCloudGraspServiceProvider);
    _capture = container.read(captureRuntimeServiceProvider);
    _robotSubscription = container.listen(selectedRobotProvider, [this](const std::optional<OrderedTextMap> &robot) {
        _selectedRobot = robot;
        emit changed();
    });
    // The page's "当前末端" frame follows the arm.
    _poseSubscription = container.listen(activeEndEffectorPoseProvider, [this](const std::optional<Pose> &pose) {
        _endEffectorPose = pose;
        emit overlaysChanged();
    });
    // The key frames also depend on the estimate and the plan, so each general change counts as an
    // overlay change too. The reverse does not hold, which keeps pose updates cheap.
    connect(this, &AssemblyTaskScreenState::changed, this, &AssemblyTaskScreenState::overlaysChanged);
    // The listeners above store later values; these two reads supply the ones that already exist
    // when the page opens, so robot and pose are known before the first change arrives.
    _selectedRobot = container.read(selectedRobotProvider);
    _endEffectorPose = container.read(activeEndEffectorPoseProvider);
}

AssemblyTaskScreenState::~AssemblyTaskScreenState()
{
    // The subscriptions go first, because their callbacks write members and emit signals of this
    // object, which must not happen while it is being torn down.
    _robotSubscription.reset();
    _poseSubscription.reset();
    // _motion does not own the steps; the running coroutine does. The lock therefore succeeds only
    // while a sequence still holds them, and closing them here tells that sequence that its page
    // is gone.
    if (const std::shared_ptr<TaskMotionSteps> motion = _motion.lock()) {
        motion->close();
    }
    // Whatever this page owns on the arm is let go.
    releaseTaskOwner(_container.read(activeArmCommandCoordinatorProvider), owner());
}

QString AssemblyTaskScreenState::owner()
{
    // The destructor releases the arm under this id, so it has to be the same one under which the
    // page's motion takes it.
    return ArmCommandOwners::assembly();
}

void AssemblyTaskScreenState::setMotionTimings(const TaskMotionTimings &timings)
{
    // Stored for the next executePlan. As long as this was never called the pointer is null, and
    // execution uses default-constructed timings.
    _motionTimings = std::make_unique<TaskMotionTimings>(timings);
}

// --- fields and choices

void AssemblyTaskScreenState::setCaptureCountText(const QString &text)
{
    // The raw text is kept as typed and parsed only when a scan starts, so half-typed input is
    // allowed. Emitting only on a real change keeps a two-way bound text field from triggering
    // itself again.
    if (text != _captureCountText) {
        _captureCountText = text;
        emit fieldsChanged();
    }
}

void AssemblyTaskScreenState::setIntervalText(const QString &text)
{
    if (text != _intervalText) {
        _intervalText = text;
        emit fieldsChanged();
    }
}

void AssemblyTaskScreenState::setSettleText(const QString &text)
{
    if (text != _settleText) {
        _settleText = text;
        emit fieldsChanged();
    }
}

void AssemblyTaskScreenState::setSegmentationVoxelText(const QString &text)
{
    if (text != _segmentationVoxelText) {
        _segmentationVoxelText = text;
        emit fieldsChanged();
    }
}

void AssemblyTaskScreenState::setRemoveTablePlane(bool on)
{
    if (on != _removeTablePlane) {
        _removeTablePlane = on;
        emit changed();
    }
}

bool AssemblyTaskScreenState::_isSegmentationPresetSelected(const SegmentationPreset &preset) const
{
    // Compares numbers, not texts, so \"0.003\", \"0.0030\" and \" 0.003 \" all select the same
    // preset. A tolerance is needed because parsed decimals are not reliably equal as doubles.
    return std::abs(_parseDouble(_segmentationVoxelText, kDefaultVoxelM) - preset.voxelSizeM) < kPresetTolerance;
}

void AssemblyTaskScreenState::applySegmentationPreset(int index)
{
    // An index outside the list is ignored. The size is written with three decimals, for example
    // 0.004 as \"0.004\", which is exact for the presets listed; a finer preset would need more
    // digits here. Going through the setter keeps the change signal in one place.
    if (index >= 0 && index < segmentationPresets().size()) {
        setSegmentationVoxelText(QString::number(segmentationPresets().at(index).voxelSizeM, 'f', 3));
    }
}

void AssemblyTaskScreenState::selectProcess(const QString &processId)
{
    // The scan results and the pose estimate stay, because they do not depend on the process. The
    // plan does, and a recorded place pose was meant for the process selected before, so both are
    // dropped.
    _selectedProcessId = processId;
    _processPlan.reset();
    _placePoseOverride.reset();
    emit changed();
}

void AssemblyTaskScreenState::selectCluster(qint64 rank)
{
    // Estimate and plan were computed for the cluster selected before and would otherwise be
    // shown, or executed, for the wrong object. The segmentation itself stays valid, and so does
    // the recorded place pose, which does not depend on the cluster.
    _selectedClusterRank = rank;
    _poseEstimate.reset();
    _processPlan.reset();
    emit changed();
}

void AssemblyTaskScreenState::recordCurrentPlacePose()
{
    // Kept as a matrix, the form planProcess sends. The existing plan was made without this pose,
    // so it is dropped and cannot be executed by mistake; the override takes effect with the next
    // planning request.
    _placePoseOverride = _poseToMatrix(_endEffectorPose);
    _processPlan.reset();
    _actions.showStatusAlone(QStringLiteral("已记录当前末端为装配位姿，重新装配规划后生效"));
}

void AssemblyTaskScreenState::selectPart(const QString &partId)
{
    // Selecting the same part again must not throw away its estimate and plan, so it is a no-op,
    // as is an empty id.
    if (partId.isEmpty() || _selectedPartId == partId) {
        return;
    }
    _selectedPartId = partId;
    _selectedProcessId.reset();
    _poseEstimate.reset();
    _processPlan.reset();
    _placePoseOverride.reset();
    // Emitted before the request starts, so the page shows the cleared process, estimate and plan
    // at once instead of keeping the old part's values until the service answers.
    emit changed();
    const Self self(this);
    _actions.run(kProcessesLabel, [self, partId]() -> QCoro::Task<void> { co_await self->_loadProcessesFor(partId); });
}

// partId is taken by value because a coroutine's parameters live in its frame; a reference could
// dangle after the first wait.
QCoro::Task<void> AssemblyTaskScreenState::_loadProcessesFor(QString partId)
{
    const Self self(this);
    // The local shared_ptr keeps the service alive during the request even if the page, and with
    // it _assembly, is destroyed meanwhile. The other steps copy their service for the same
    // reason.
    const std::shared_ptr<AssemblyService> assembly = _assembly;
    const AssemblyProcessesCatalog catalog = co_await assembly->listProcesses(_serviceBaseUrl(), partId);
    if (!self) {
        co_return;
    }
    _processesCatalog = catalog;
    // Preselects the first process so that planning is possible right away; with an empty catalog
    // the selection stays absent and planProcess asks for one.
    _selectedProcessId =
        catalog.processes.isEmpty() ? std::nullopt : std::optional<QString>(catalog.processes.first().processId);
}

// --- derived values

std::optional<AssemblyPartSpec> AssemblyTaskScreenState::selectedPart() const
{
    // Returns a copy, so a caller is not affected when the catalog is replaced. The result is
    // empty without a catalog, without a selection, or when the selected id is not listed in the
    // catalog held now.
    if (_partsCatalog && _selectedPartId) {
        for (const AssemblyPartSpec &part : _partsCatalog->parts) {
            if (part.partId == *_selectedPartId) {
                return part;
            }
        }
    }
    return std::nullopt;
}

std::optional<AssemblyProcessSpec> AssemblyTaskScreenState::selectedProcess() const
{
    if (_processesCatalog && _selectedProcessId) {
        for (const AssemblyProcessSpec &process : _processesCatalog->processes) {
            if (process.processId == *_selectedProcessId) {
                return process;
            }
        }
    }
    return std::nullopt;
}

// --- what the page shows

QString AssemblyTaskScreenState::healthLine() const
{
    if (!_serviceHealth) {
        return {};
    }
    // For status \"ok\", 3 parts and 5 processes this gives \"状态: ok  ·  工件 3  ·  工序 5\". Before
    // the first health answer the line is empty.
    return QStringLiteral("状态: %1  ·  工件 %2  ·  工序 %3")
        .arg(_serviceHealth->status)
        .arg(_serviceHealth->partCount)
        .arg(_serviceHealth->processCount);
}

QString AssemblyTaskScreenState::cameraSourcesLine() const
{
    return _serviceHealth
               ? QStringLiteral("相机源: ") + _serviceHealth->supportedCameraSources.join(QStringLiteral(", "))
               : QString();
}

QString AssemblyTaskScreenState::stageLabel() const
{
    return AssemblyTaskPresentation::stageLabel(*this);
}

QString AssemblyTaskScreenState::stageHint() const
{
    return AssemblyTaskPresentation::stageHint(*this);
}

QVariantList AssemblyTaskScreenState::stagesVariant() const
{
    QVariantList badges;
    for (const AssemblyStageBadge &badge : AssemblyTaskPresentation::stages(*this)) {
        // The keys are the contract with the view that reads these maps by name; renaming one here
        // without the view loses that value there.
        badges.append(QVariantMap{{QStringLiteral("active"), badge.active},
                                  {QStringLiteral("complete"), badge.complete},
                                  {QStringLiteral("icon"), badge.icon},
                                  {QStringLiteral("label"), badge.label}});
    }
    return badges;
}

QString AssemblyTaskScreenState::phaseDetail() const
{
    return AssemblyTaskPresentation::phaseDetail(*this);
}

QString AssemblyTaskScreenState::partValue() const
{
    return AssemblyTaskPresentation::partValue(*this);
}

QString AssemblyTaskScreenState::partDetail() const
{
    return AssemblyTaskPresentation::partDetail(*this);
}

QString AssemblyTaskScreenState::estimateValue() const
{
    return AssemblyTaskPresentation::estimateValue(*this);
}

QString AssemblyTaskScreenState::estimateDetail() const
{
    return AssemblyTaskPresentation::estimateDetail(*this);
}

QString AssemblyTaskScreenState::planValue() const
{
    return AssemblyTaskPresentation::planValue(*this);
}

QString AssemblyTaskScreenState::planDetail() const
{
    return AssemblyTaskPresentation::planDetail(*this);
}

QVariantList AssemblyTaskScreenState::partEntries() const
{
    // Before the first catalog load an empty list stands in, so the drop-down gets no entries. The
    // member pointers tell the shared helper which fields hold the id and the shown text;
    // processes are handled the same way below.
    return taskCatalogEntries(_partsCatalog ? _partsCatalog->parts : QList<AssemblyPartSpec>(),
                              &AssemblyPartSpec::partId, &AssemblyPartSpec::displayName);
}

int AssemblyTaskScreenState::selectedPartIndex() const
{
    return taskCatalogIndex(_partsCatalog ? _partsCatalog->parts : QList<AssemblyPartSpec>(), _selectedPartId,
                            &AssemblyPartSpec::partId);
}

QVariantList AssemblyTaskScreenState::processEntries() const
{
    return taskCatalogEntries(_processesCatalog ? _processesCatalog->processes : QList<AssemblyProcessSpec>(),
                              &AssemblyProcessSpec::processId, &AssemblyProcessSpec::displayName);
}

int AssemblyTaskScreenState::selectedProcessIndex() const
{
    return taskCatalogIndex(_processesCatalog ? _processesCatalog->processes : QList<AssemblyProcessSpec>(),
                            _selectedProcessId, &AssemblyProcessSpec::processId);
}

QString AssemblyTaskScreenState::selectionSummary() const
{
    return AssemblyTaskPresentation::selectionSummary(*this);
}

QVariantList AssemblyTaskScreenState::presetEntries() const
{
    QVariantList entries;
    for (const SegmentationPreset &preset : segmentationPresets()) {
        // The text joins label and size, for example \"标准 0.003\". The selected flag is computed
        // from the typed voxel text, so it follows manual edits as well as preset clicks.
        entries.append(QVariantMap{
            {QStringLiteral("text"), preset.displayLabel + u' ' + QString::number(preset.voxelSizeM, 'f', 3)},
            {QStringLiteral("selected"), _isSegmentationPresetSelected(preset)}});
    }
    return entries;
}

QVariantList AssemblyTaskScreenState::clusterEntries() const
{
    QVariantList entries;
    // The conditional yields a list by value, and the range-for keeps that temporary alive for the
    // whole loop, so the references to its clusters stay valid.
    for (const PointCloudClusterInfo &cluster :
         _segmentationResult ? _segmentationResult->clusters : QList<PointCloudClusterInfo>()) {
        entries.append(QVariantMap{{QStringLiteral("rank"), cluster.rank},
                                   {QStringLiteral("text"), AssemblyTaskPresentation::clusterEntryText(cluster)}});
    }
    return entries;
}

int AssemblyTaskScreenState::selectedClusterIndex() const
{
    // -1 means nothing to select. With ranks 1, 2, 3 and rank 3 selected the result is 2, since a
    // position is wanted and not a rank. An absent or unlisted rank falls back to position 0, in
    // line with the cluster that clusterDetail describes.
    if (!_segmentationResult || _segmentationResult->clusters.isEmpty()) {
        return -1;
    }
    const QList<PointCloudClusterInfo> &clusters = _segmentationResult->clusters;
    for (qsizetype i = 0; i < clusters.size(); ++i) {
        if (_selectedClusterRank && clusters[i].rank == *_selectedClusterRank) {
            return int(i);
        }
    }
    return 0;
}

QString AssemblyTaskScreenState::clusterDetail() const
{
    return AssemblyTaskPresentation::clusterDetail(*this);
}

std::optional<QString> AssemblyTaskScreenState::_scenePath() const
{
    return AssemblyTaskPresentation::scenePath(*this);
}

std::optional<QString> AssemblyTaskScreenState::_sceneVersionKey() const
{
    return AssemblyTaskPresentation::sceneVersionKey(*this);
}

std::optional<QString> AssemblyTaskScreenState::_highlightedClusterPath() const
{
    return AssemblyTaskPresentation::highlightedClusterPath(*this);
}

QString AssemblyTaskScreenState::fittedModelPath() const
{
    return _poseEstimate ? _poseEstimate->alignedModelPath.value_or(QString()) : QString();
}

QList<SceneFrameOverlay> AssemblyTaskScreenState::overlayFrames() const
{
    return AssemblyTaskPresentation::_buildAssemblyOverlays(*this, _endEffectorPose);
}

QVariantList AssemblyTaskScreenState::overlayFramesVariant() const
{
    return sceneFrameOverlaysToVariant(overlayFrames());
}

QString AssemblyTaskScreenState::overlayCountText() const
{
    return AssemblyTaskPresentation::overlayCountText(overlayFrames().size());
}

void AssemblyTaskScreenState::setSceneHovered(bool hovered)
{
    if (hovered != _sceneHovered) {
        _sceneHovered = hovered;
        emit sceneHoveredChanged();
    }
}

std::optional<QString> AssemblyTaskScreenState::taskSessionId() const
{
    // Goes from the latest result back to the earliest, so the session of the most advanced step
    // wins: with a segmentation but no estimate, the segmentation's id is returned. This relies on
    // later results being dropped when an earlier one is replaced. The pre-grasp review hands this
    // id to its scan.
    if (_processPlan) {
        return _processPlan->sessionId;
    }
    if (_poseEstimate) {
        return _poseEstimate->sessionId;
    }
    if (_segmentationResult) {
        return _segmentationResult->sessionId;
    }
    if (_reconstructionResult) {
        return _reconstructionResult->sessionId;
    }
    if (_scanResult) {
        return _scanResult->sessionId;
    }
    return std::nullopt;
}

// Without a robot the host stays empty, which the scan and the review treat as having no robot and
// answer with an error. Both values are trimmed, so a field of blanks counts as empty.
AssemblyTaskScreenState::RobotAddress AssemblyTaskScreenState::_robotAddress(const std::optional<OrderedTextMap> &robot)
{
    // A record without "serial" scans under the page's own session hint; an empty one stays empty.
    RobotAddress address{QString(), QStringLiteral("assembly")};
    if (robot) {
        address.host = robot->value(QStringLiteral("ip")).trimmed();
        if (const QString *serial = robot->find(QStringLiteral("serial"))) {
            address.serial = serial->trimmed();
        }
    }
    return address;
}

// --- shared helpers

qint64 AssemblyTaskScreenState::_parseInt(const QString &text)
{
    // Only the whole text as a decimal integer counts, apart from surrounding blanks: \"12\" gives
    // 12, while \"12a\", \"1.5\", an empty text and a number too large for 64 bits give 8.
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok, 10);
    return ok ? value : 8;
}

double AssemblyTaskScreenState::_parseDouble(const QString &text, double fallback)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    // JSON carries no infinity or NaN: such a text falls back like any other unreadable one.
    return ok && std::isfinite(value) ? value : fallback;
}

std::optional<AssemblyPoseMatrix> AssemblyTaskScreenState::_poseToMatrix(const std::optional<Pose> &pose)
{
    if (!pose) {
        return std::nullopt;
    }
    // Normalises first, because the rotation formulas below hold only for a unit quaternion. For
    // example (w, x, y, z) = (2, 0, 0, 0) has length 2 and becomes (1, 0, 0, 0), the identity.
    double n = std::sqrt(pose->qw() * pose->qw() + pose->qx() * pose->qx() + pose->qy() * pose->qy() +
                         pose->qz() * pose->qz());
    // A quaternion of practically zero length cannot be normalised. Dividing by 1 instead avoids a
    // division by zero, and an all-zero one then yields the identity rotation.
    if (!(n > 1e-9)) {
        n = 1.0;
    }
    const double qw = pose->qw() / n;
    const double qx = pose->qx() / n;
    const double qy = pose->qy() / n;
    const double qz = pose->qz() / n;
    // Row by row, with the rotation in the upper left 3x3 and the translation, in the pose's own
    // unit, in the last column. A quarter turn about z (qw = qz = 0.7071) gives 1 - 2 * 0.5 = 0
    // and -2 * 0.5 = -1 in the first row, and 1 and 0 in the second.
    return AssemblyPoseMatrix{{
        {1 - 2 * (qy * qy + qz * qz), 2 * (qx * qy - qz * qw), 2 * (qx * qz + qy * qw), pose->x()},
        {2 * (qx * qy + qz * qw), 1 - 2 * (qz * qz + qx * qx), 2 * (qy * qz - qx * qw), pose->y()},
        {2 * (qx * qz - qy * qw), 2 * (qy * qz + qx * qw), 1 - 2 * (qx * qx + qy * qy), pose->z()},
        {0.0, 0.0, 0.0, 1.0},
    }};
}

// Waits only when the start call does not already report a ready runtime. It works on its by-value
// arguments and reads no page member, so it can run to its end even if the page closes during
// either wait.
QCoro::Task<void>
AssemblyTaskScreenState::_ensureDeviceCaptureRuntimeReady(std::shared_ptr<CaptureRuntimeService> capture, QString host,
                                                          QString serial)
{
    const CaptureRuntimeStatus started = co_await capture->startRuntime(host, serial);
    if (!started.isReady()) {
        co_await capture->waitUntilRuntimeReady(host, serial);
    }
}

// --- actions

void AssemblyTaskScreenState::refreshHealth()
{
    // _refreshHealthInternal stores the answer even when the service is not ready, so the health
    // line can show it; turning that answer into a failed action is left to this caller.
    const Self self(this);
    _actions.run(kHealthLabel, [self]() -> QCoro::Task<void> {
        co_await self->_refreshHealthInternal();
        // Only a service that says it is ready counts as one.
        if (self && !(self->_serviceHealth && self->_serviceHealth->ok)) {
            throw KestrixException(QStringLiteral("装配服务未就绪，请先检查服务"));
        }
    });
}

void AssemblyTaskScreenState::refreshCatalogs()
{
    const Self self(this);
    _actions.run(kCatalogsLabel, [self]() -> QCoro::Task<void> { co_await self->_refreshCatalogsInternal(); });
}

void AssemblyTaskScreenState::startScan()
{
    // Checked before anything else, because the lines below erase results that an action still in
    // progress may be using.
    if (_actions.busy()) {
        return;
    }
    _clearFromScan();
    // _clearFromScan leaves the recorded place pose alone, so a manual scan drops it here.
    // One-click planning drops it in the catalog refresh instead.
    _placePoseOverride.reset();
    _actions.clearMessages();
    const Self self(this);
    // The robot is copied at the click, so choosing another one while the capture runtime starts
    // does not redirect this scan.
    _actions.run(kScanLabel,
                 [self, robot = _selectedRobot]() -> QCoro::Task<void> { co_await self->_startScanInternal(robot); });
}

void AssemblyTaskScreenState::runReconstruction()
{
    if (_actions.busy()) {
        return;
    }
    if (!_scanResult) {
        _actions.fail(kNeedScan);
        return;
    }
    const Self self(this);
    _actions.run(kReconstructionLabel, [self]() -> QCoro::Task<void> { co_await self->_runReconstructionInternal(); });
}

void AssemblyTaskScreenState::runSegmentation()
{
    if (_actions.busy()) {
        return;
    }
    if (!_reconstructionResult) {
        _actions.fail(kNeedReconstruction);
        return;
    }
    const Self self(this);
    _actions.run(kSegmentationLabel, [self]() -> QCoro::Task<void> { co_await self->_runSegmentationInternal(); });
}

void AssemblyTaskScreenState::estimatePose()
{
    if (_actions.busy()) {
        return;
    }
    // A reconstruction alone is enough: _estimatePoseInternal then uses its session and asks for
    // rank 1. The message names the segmentation because that is the usual step before this one.
    if (!_segmentationResult && !_reconstructionResult) {
        _actions.fail(kNeedSegmentation);
        return;
    }
    if (!_selectedPartId) {
        _actions.fail(kNeedPart);
        return;
    }
    const Self self(this);
    _actions.run(kEstimateLabel, [self]() -> QCoro::Task<void> { co_await self->_estimatePoseInternal(); });
}

void AssemblyTaskScreenState::planProcess()
{
    if (_actions.busy()) {
        return;
    }
    if (!_poseEstimate) {
        _actions.fail(kNeedEstimate);
        return;
    }
    if (!_selectedProcessId || !_selectedPartId) {
        _actions.fail(kNeedProcess);
        return;
    }
    const Self self(this);
    // The end-effector pose is taken at the click, so the plan starts from where the arm was when
    // the operator asked for it.
    _actions.run(kPlanLabel,
                 [self, pose = _endEffectorPose]() -> QCoro::Task<void> { co_await self->_planProcessInternal(pose); });
}

void AssemblyTaskScreenState::runOneClickPlanning()
{
    const Self self(this);
    // Robot and pose are both fixed at the click, although the pose is used only in the last step,
    // after scanning and estimation. Nothing on the page is changed before the action starts, so
    // no busy check comes first, unlike in startScan.
    _actions.run(kOneClickLabel, [self, robot = _selectedRobot, pose = _endEffectorPose]() -> QCoro::Task<void> {
        co_await self->_runOneClickPlanningInternal(robot, pose);
    });
}

void AssemblyTaskScreenState::_clearFromScan()
{
    // Drops the whole chain from scan to plan, since each later result builds on the scan. The
    // part, the process and the recorded place pose are the operator's choices and stay.
    _scanResult.reset();
    _reconstructionResult.reset();
    _segmentationResult.reset();
    _selectedClusterRank.reset();
    _poseEstimate.reset();
    _processPlan.reset();
}

// --- the steps; each stores its result only while the page is open

QCoro::Task<void> AssemblyTaskScreenState::_refreshHealthInternal()
{
    const Self self(this);
    const std::shared_ptr<AssemblyService> assembly = _assembly;
    const AssemblyServiceHealth health = co_await assembly->fetchHealth(_serviceBaseUrl());
    if (!self) {
        co_return;
    }
    // Stored whether or not the service is ready; only the success text depends on ok. The callers
    // decide how to fail on a service that is not ready.
    _serviceHealth = health;
    if (health.ok) {
        _actions.setStatus(QStringLiteral("装配服务已就绪"));
    }
}

QCoro::Task<void> AssemblyTaskScreenState::_refreshCatalogsInternal()
{
    const Self self(this);
    const std::shared_ptr<AssemblyService> assembly = _assembly;
    const QString baseUrl = _serviceBaseUrl();
    const AssemblyPartsCatalog parts = co_await assembly->listParts(baseUrl);
    if (!self) {
        co_return;
    }
    std::optional<QString> partId = _selectedPartId;
    // Keeps the current part if the service still lists it, otherwise takes the first: with \"B\"
    // selected and A and C listed, the result is A. With no parts at all it becomes absent, and
    // the process list is requested without a part.
    if (!listsId(parts.parts, partId, &AssemblyPartSpec::partId)) {
        partId = parts.parts.isEmpty() ? std::nullopt : std::optional<QString>(parts.parts.first().partId);
    }
    const AssemblyProcessesCatalog processes = co_await assembly->listProcesses(baseUrl, partId);
    if (!self) {
        co_return;
    }
    std::optional<QString> processId = _selectedProcessId;
    if (!listsId(processes.processes, processId, &AssemblyProcessSpec::processId)) {
        processId = processes.processes.isEmpty() ? std::nullopt
                                                  : std::optional<QString>(processes.processes.first().processId);
    }
    // Nothing is stored until both requests have succeeded. Parts, processes and the two
    // selections are therefore replaced together, and a failed second request leaves the former
    // set intact.
    _partsCatalog = parts;
    _processesCatalog = processes;
    _selectedPartId = partId;
    _selectedProcessId = processId;
    _placePoseOverride.reset();
    _actions.setStatus(parts.partCount < 1 ? QStringLiteral("当前还没有装配工件资产")
                                           : QStringLiteral("工件与工序已刷新"));
}

QCoro::Task<void> AssemblyTaskScreenState::_startScanInternal(std::optional<OrderedTextMap> robot)
{
    const Self self(this);
    const RobotAddress address = _robotAddress(robot);
    if (address.host.isEmpty()) {
        throw TaskStateError(QStringLiteral("当前没有可用的机器人 IP"));
    }
    co_await _ensureDeviceCaptureRuntimeReady(_capture, address.host, address.serial);
    if (!self) {
        co_return;
    }
    // The fields are read once the runtime is ready: the operator may still edit them while it starts.
    const std::shared_ptr<PointCloudGraspService> grasp = _grasp;
    // Unreadable fields fall back to 8 captures, an interval of 0.8 and a settle time of 0.3. The
    // last argument is empty because this scan starts on its own; the pre-grasp review passes the
    // current session there.
    const PointCloudScanResult scan = co_await grasp->startScan(
        _serviceBaseUrl(), buildHttpServiceOrigin(address.host), address.serial, _parseInt(_captureCountText),
        _parseDouble(_intervalText, 0.8), _parseDouble(_settleText, 0.3), std::nullopt);
    if (!self) {
        co_return;
    }
    // Needed for one-click planning, which does not clear beforehand: its old results survive a
    // failed scan and are dropped only once a new one exists. After startScan they are already
    // gone.
    _clearFromScan();
    _scanResult = scan;
    _actions.setStatus(QStringLiteral("扫描完成，共保存 ") + QString::number(scan.captureCount) +
                       QStringLiteral(" 帧"));
}

QCoro::Task<void> AssemblyTaskScreenState::_runReconstructionInternal()
{
    if (!_scanResult) {
        throw TaskStateError(kNeedScan);
    }
    const Self self(this);
    const std::shared_ptr<PointCloudGraspService> grasp = _grasp;
    const PointCloudReconstructionResult reconstruction =
        co_await grasp->reconstruct(_serviceBaseUrl(), _scanResult->sessionId, kGripperExclusionBoxMm, false);
    if (!self) {
        co_return;
    }
    _reconstructionResult = reconstruction;
    // Segmentation, selected rank, estimate and plan all refer to the former cloud, so they go
    // with it. The scan stays and can be reconstructed again.
    _segmentationResult.reset();
    _selectedClusterRank.reset();
    _poseEstimate.reset();
    _processPlan.reset();
    _actions.setStatus(QStringLiteral("点云重建完成，共 ") + QString::number(reconstruction.pointCount) +
                       QStringLiteral(" 个点"));
}

QCoro::Task<void> AssemblyTaskScreenState::_runSegmentationInternal()
{
    if (!_reconstructionResult) {
        throw TaskStateError(kNeedReconstruction);
    }
    const Self self(this);
    const std::shared_ptr<PointCloudGraspService> grasp = _grasp;
    // The field is in metres and the service call takes millimetres, so \"0.003\" is sent as 3.0.
    const PointCloudSegmentationResult segmentation =
        co_await grasp->segment(_serviceBaseUrl(), _reconstructionResult->sessionId, _removeTablePlane,
                                _parseDouble(_segmentationVoxelText, kDefaultVoxelM) * 1000.0);
    if (!self) {
        co_return;
    }
    _segmentationResult = segmentation;
    _poseEstimate.reset();
    _processPlan.reset();
    // Ranks of the former segmentation mean nothing in the new one, so the first listed cluster is
    // selected; without clusters there is no selection.
    _selectedClusterRank =
        segmentation.clusters.isEmpty() ? std::nullopt : std::optional<qint64>(segmentation.clusters.first().rank);
    _actions.setStatus(QStringLiteral("场景分割完成，得到 ") + QString::number(segmentation.clusterCount) +
                       QStringLiteral(" 个聚类"));
}

QCoro::Task<void> AssemblyTaskScreenState::_estimatePoseInternal()
{
    // Prefers the segmentation's session and uses the reconstruction's only when there was no
    // segmentation.
    const std::optional<QString> sessionId = _segmentationResult     ? std::optional(_segmentationResult->sessionId)
                                             : _reconstructionResult ? std::optional(_reconstructionResult->sessionId)
                                                                     : std::nullopt;
    if (!sessionId) {
        throw TaskStateError(kNeedSegmentation);
    }
    if (!_selectedPartId) {
        throw TaskStateError(kNeedPart);
    }
    const Self self(this);
    const std::shared_ptr<AssemblyService> assembly = _assembly;
    // Rank 1 is requested when no cluster is selected, which is the case straight after a
    // reconstruction or when the segmentation found no clusters.
    const AssemblyPoseEstimateResult estimate = co_await assembly->estimatePose(
        _serviceBaseUrl(), *sessionId, *_selectedPartId, _selectedClusterRank.value_or(1));
    if (!self) {
        co_return;
    }
    // The service may answer for another cluster than the one requested. Taking over its rank
    // keeps the list selection, the highlight and the estimate on the same cluster.
    _selectedClusterRank = estimate.clusterRank;
    _poseEstimate = estimate;
    _processPlan.reset();
    QString status = estimate.autoSelectedCluster ? QStringLiteral("已自动选择目标聚类 Rank ")
                                                  : QStringLiteral("工件位姿估计完成，当前聚类 Rank ");
    status += QString::number(estimate.clusterRank) + QStringLiteral("，") + estimate.poseSource +
              QStringLiteral("，fitness ") + QString::number(estimate.fitness, 'f', 3);
    // The fallback text is appended only when there is one, so a normal estimate ends with its
    // fitness, for example \"fitness 0.873\".
    if (estimate.poseFallback && !estimate.poseFallback->isEmpty()) {
        status += QStringLiteral(" · ") + *estimate.poseFallback;
    }
    _actions.setStatus(status);
}

QCoro::Task<void> AssemblyTaskScreenState::_planProcessInternal(std::optional<Pose> pose)
{
    if (!_poseEstimate) {
        throw TaskStateError(kNeedEstimate);
    }
    if (!_selectedProcessId || !_selectedPartId) {
        throw TaskStateError(kNeedProcess);
    }
    const Self self(this);
    const std::shared_ptr<AssemblyService> assembly = _assembly;
    // Copied before the wait, so the check after it refers to the override that was actually sent,
    // even if the operator records or clears one in the meantime.
    const std::optional<AssemblyPoseMatrix> placeOverride = _placePoseOverride;
    const AssemblyProcessPlanResult plan =
        co_await assembly->planProcess(_serviceBaseUrl(), _poseEstimate->sessionId, *_selectedProcessId,
                                       *_selectedPartId, _poseToMatrix(pose), placeOverride);
    if (!self) {
        co_return;
    }
    _processPlan = plan;
    // Tested first, because a plan that ignores the recorded place pose would put the part
    // somewhere else than the operator expects; that matters more than the news that a candidate
    // was found.
    if (placeOverride && !plan.placePoseOverrideApplied) {
        _actions.setStatus(QStringLiteral("安装点记录未生效，可能需要重启 workstation service"));
    } else if (plan.selectedPlan) {
        _actions.setStatus(QStringLiteral("装配规划完成，已选抓取模板 ") + plan.selectedPlan->graspFrameLabel);
    } else {
        _actions.setStatus(QStringLiteral("装配规划完成，但没有可执行候选"));
    }
}

QCoro::Task<void> AssemblyTaskScreenState::_runOneClickPlanningInternal(std::optional<OrderedTextMap> robot,
                                                                        std::optional<Pose> pose)
{
    const Self self(this);
    // The steps are awaited directly, not through _actions.run, so the whole chain is one action
    // and the first exception ends it. Steps return quietly when the page is gone, hence the Self
    // test after each one before members are read again.
    co_await _refreshHealthInternal();
    if (!self) {
        co_return;
    }
    if (!_serviceHealth || !_serviceHealth->ok) {
        throw TaskStateError(QStringLiteral("装配服务未就绪，请先检查服务"));
    }
    co_await _refreshCatalogsInternal();
    if (!self) {
        co_return;
    }
    if (!_partsCatalog || _partsCatalog->parts.isEmpty()) {
        throw TaskStateError(QStringLiteral("当前没有可用的工件资产"));
    }
    // The catalog refresh has just chosen defaults, so a missing selection here means that no
    // process is offered for the part. Stopping now avoids a complete scan that could not be
    // planned.
    if (!_selectedPartId || !_selectedProcessId) {
        throw TaskStateError(QStringLiteral("请先准备至少一套工件与工序"));
    }
    co_await _startScanInternal(std::move(robot));
    if (!self) {
        co_return;
    }
    co_await _runReconstructionInternal();
    if (!self) {
        co_return;
    }
    co_await _runSegmentationInternal();
    if (!self) {
        co_return;
    }
    co_await _estimatePoseInternal();
    if (!self) {
        co_return;
    }
    co_await _planProcessInternal(std::move(pose));
    if (!self) {
        co_return;
    }
    // Replaces the status left by the planning step with the outcome of the whole chain.
    _actions.setStatus(_processPlan && _processPlan->selectedPlan ? QStringLiteral("一键规划完成，已生成装配关键帧")
                                                                  : QStringLiteral("一键规划完成，但没有可执行候选"));
}

// --- the pre-grasp review

qint64 AssemblyTaskScreenState::_pickNearestClusterRank(const PointCloudSegmentationResult &segmentation,
                                                        const std::optional<QList<double>> &previous)
{
    // Finds the object again after a new scan, whose ranks need not match the old ones. With the
    // object last at (0.40, 0.10, 0.02), rank 1 at (0.60, 0.10, 0.02) is 0.20 away and rank 2 at
    // (0.41, 0.10, 0.02) only 0.01, so 2 is returned. Without a usable former position the first
    // rank is taken, or 0 for an empty list.
    const qint64 firstRank = segmentation.clusters.isEmpty() ? 0 : segmentation.clusters.first().rank;
    if (!previous || previous->size() < 3) {
        return firstRank;
    }
    std::optional<qint64> bestRank;
    double bestDistance = 0.0;
    for (const PointCloudClusterInfo &cluster : segmentation.clusters) {
        if (cluster.centroidXyz.size() < 3) {
            continue;
        }
        const double distance =
            std::hypot(cluster.centroidXyz.at(0) - previous->at(0), cluster.centroidXyz.at(1) - previous->at(1),
                       cluster.centroidXyz.at(2) - previous->at(2));
        // The strict comparison keeps the earlier cluster on a tie. Clusters with fewer than three
        // coordinates were skipped above; if that leaves none, the first rank is returned.
        if (!bestRank || distance < bestDistance) {
            bestRank = cluster.rank;
            bestDistance = distance;
        }
    }
    return bestRank.value_or(firstRank);
}

QCoro::Task<std::optional<AssemblyProcessPlanResult>>
AssemblyTaskScreenState::_runPregraspReview(std::optional<Pose> pose, std::optional<OrderedTextMap> robot)
{
    // All inputs are copied from the page before the first wait. The rest of the review then runs
    // on locals alone, so edits made meanwhile cannot mix into it and the page may even close.
    const std::optional<QString> sessionId = taskSessionId();
    const std::optional<QString> partId = _selectedPartId;
    const std::optional<QString> processId = _selectedProcessId;
    const std::optional<QList<double>> previous =
        _poseEstimate ? std::optional(_poseEstimate->objectPose.translationXyz) : std::nullopt;
    if (!sessionId || !partId || !processId) {
        co_return std::nullopt;
    }
    const RobotAddress address = _robotAddress(robot);
    if (address.host.isEmpty()) {
        throw TaskStateError(QStringLiteral("当前没有可用的机器人 IP"));
    }
    const Self self(this);
    const std::shared_ptr<PointCloudGraspService> grasp = _grasp;
    const std::shared_ptr<AssemblyService> assembly = _assembly;
    const QString baseUrl = _serviceBaseUrl();
    const bool removeTablePlane = _removeTablePlane;
    const double voxelSizeMm = _parseDouble(_segmentationVoxelText, kDefaultVoxelM) * 1000.0;
    const std::optional<AssemblyPoseMatrix> placeOverride = _placePoseOverride;

    co_await _ensureDeviceCaptureRuntimeReady(_capture, address.host, address.serial);
    // One capture is enough for a recheck, with no interval and a settle time of 0.25. The suffix
    // gives the review scan a session hint of its own, and the last argument hands over the
    // session of the current task.
    const PointCloudScanResult scan =
        co_await grasp->startScan(baseUrl, buildHttpServiceOrigin(address.host),
                                  address.serial + QStringLiteral("_review"), 1, 0.0, 0.25, sessionId);
    const PointCloudReconstructionResult reconstruction =
        co_await grasp->reconstruct(baseUrl, scan.sessionId, kGripperExclusionBoxMm, false);
    const PointCloudSegmentationResult segmentation =
        co_await grasp->segment(baseUrl, reconstruction.sessionId, removeTablePlane, voxelSizeMm);
    // Ends the review before the estimate, because _pickNearestClusterRank would otherwise return
    // 0, which belongs to no cluster.
    if (segmentation.clusters.isEmpty()) {
        throw TaskStateError(QStringLiteral("抓前复核没有检测到可用工件聚类"));
    }
    const AssemblyPoseEstimateResult estimate = co_await assembly->estimatePose(
        baseUrl, segmentation.sessionId, *partId, _pickNearestClusterRank(segmentation, previous));
    const AssemblyProcessPlanResult plan = co_await assembly->planProcess(baseUrl, estimate.sessionId, *processId,
                                                                          *partId, _poseToMatrix(pose), placeOverride);
    // Results are stored only after the last step has succeeded, and then together. A review that
    // fails halfway leaves the page's original scan, estimate and plan untouched.
    if (self) {
        _scanResult = scan;
        _reconstructionResult = reconstruction;
        _segmentationResult = segmentation;
        _selectedClusterRank = estimate.clusterRank;
        _poseEstimate = estimate;
        _processPlan = plan;
        emit changed();
    }
    // Returned even if the page has closed; the caller makes its own test before it uses the
    // result.
    co_return plan;
}

QCoro::Task<std::optional<AssemblyProcessPlanResult>>
AssemblyTaskScreenState::_tryRunPregraspReview(std::optional<Pose> pose, std::optional<OrderedTextMap> robot)
{
    const Self self(this);
    _actions.setBusyLabel(QStringLiteral("正在抓前复核..."));
    std::optional<AssemblyProcessPlanResult> plan;
    try {
        plan = co_await _runPregraspReview(std::move(pose), std::move(robot));
    } catch (...) {
        if (self) {
            _actions.showStatusAlone(QStringLiteral("抓前复核失败，沿用原规划"));
        }
        co_return std::nullopt;
    }
    if (self && plan && plan->selectedPlan) {
        _actions.setStatus(QStringLiteral("抓前复核完成，已更新装配规划"));
    }
    co_return plan;
}

// --- execution

void AssemblyTaskScreenState::executePlan()
{
    if (_actions.busy()) {
        return;
    }
    if (!_processPlan || !_processPlan->selectedPlan) {
        _actions.fail(QStringLiteral("当前没有可执行的装配规划"));
        return;
    }
    if (!_selectedRobot) {
        _actions.fail(QStringLiteral("请先连接机器人"));
        return;
    }
    // A null result means that the motion cannot start, so no action is begun. The two texts are
    // passed along for the cases of a missing control connection and a disabled gripper.
    const std::shared_ptr<TaskMotionSteps> steps = startTaskMotion(
        _container, TaskMotionPage::assembly(), _actions, this, _motionTimings ? *_motionTimings : TaskMotionTimings(),
        {QStringLiteral("当前还没有控制连接，无法执行装配动作"), QStringLiteral("当前设备未启用夹爪，无法执行抓取装配")});
    if (!steps) {
        return;
    }
    const Self self(this);
    // Lets the destructor reach the steps without keeping them alive; the action's coroutine is
    // their owner.
    _motion = steps;
    _actions.run(QStringLiteral("正在执行装配动作..."),
                 [self, steps, plan = *_processPlan, robot = _selectedRobot]() -> QCoro::Task<void> {
                     co_await self->_executePlanInternal(steps, plan, robot);
                 });
}

QCoro::Task<void> AssemblyTaskScreenState::_executePlanInternal(std::shared_ptr<TaskMotionSteps> steps,
                                                                AssemblyProcessPlanResult plan,
                                                                std::optional<OrderedTextMap> robot)
{
    const Self self(this);
    AssemblyPlanCandidate executed;
    // Capturing by reference works because this coroutine stays suspended, with its locals alive,
    // until the inner one has finished. A failure leaves as an exception, so the success text
    // below is skipped.
    co_await runHoldingTaskOwner(steps, [&]() -> QCoro::Task<void> {
        executed = co_await _executeAssemblySequence(steps, std::move(plan), robot);
    });
    if (self) {
        // Names the candidate that was really executed, which is the review's if that one was
        // adopted.
        _actions.setStatus(QStringLiteral("装配执行完成 · 抓取模板 ") + executed.graspFrameLabel);
    }
}

std::optional<AssemblyPlanCandidate>
AssemblyTaskScreenState::_adoptableReviewCandidate(const std::optional<AssemblyProcessPlanResult> &plan)
{
    if (!plan || !plan->selectedPlan) {
        return std::nullopt;
    }
    // The arm is about to be sent to these two poses, so a candidate without a usable matrix for
    // either is refused. The message replaces the success text that the review has already set.
    if (!plan->selectedPlan->pregraspPose.squareMatrix() || !plan->selectedPlan->graspPose.squareMatrix()) {
        _actions.showStatusAlone(QStringLiteral("抓前复核失败，沿用原规划"));
        return std::nullopt;
    }
    return plan->selectedPlan;
}

QCoro::Task<AssemblyPlanCandidate>
AssemblyTaskScreenState::_executeAssemblySequence(std::shared_ptr<TaskMotionSteps> steps,
                                                  AssemblyProcessPlanResult plan, std::optional<OrderedTextMap> robot)
{
    using Profile = TaskArrivalProfile;
    const Self self(this);
    const auto requireOpenPage = [&self] {
        if (!self) {
            throw TaskStateError(QStringLiteral("页面已关闭"));
        }
    };
    // Needs a plan with a selected candidate, which executePlan checks before it starts the
    // action. The copy may be exchanged for the review's candidate below.
    AssemblyPlanCandidate candidate = *plan.selectedPlan;
    DeviceConfig config = steps->arm().deviceConfig;

    co_await steps->enterNormalMode();
    // Opened before the approach, and by an amount derived from the candidate's grip width, so the
    // fingers are already clear of the part when the arm comes near it.
    co_await steps->sendGripperPercent(QStringLiteral("张开夹爪"),
                                       TaskMotionSteps::pregraspOpenPercent(config, candidate.gripperWidthMm));
    co_await steps->moveToPose(true, Profile::critical, QStringLiteral("移动到预抓取位"), candidate.pregraspPose);

    // The next lines read members of the page, which may have been destroyed during the moves.
    // Throwing ends the sequence, so the arm does not go on to grip.
    requireOpenPage();
    // Reads the pose of the arm slot that executes the task and not that of the active arm, so
    // switching the active arm during the run cannot give the review a wrong starting pose.
    const std::optional<Pose> here = _container.read(endEffectorPoseBySlotProvider).get(steps->arm().slot);
    const std::optional<AssemblyProcessPlanResult> reviewed = co_await _tryRunPregraspReview(here, robot);
    requireOpenPage();
    if (const std::optional<AssemblyPlanCandidate> fresh = _adoptableReviewCandidate(reviewed)) {
        // An exact comparison: only when pre-grasp pose and width are both unchanged is the arm
        // already in place with the right opening. The slightest difference repeats the approach,
        // which costs one more move but is never wrong.
        const bool sameApproach = fresh->pregraspPose.matrix == candidate.pregraspPose.matrix &&
                                  fresh->gripperWidthMm == candidate.gripperWidthMm;
        candidate = *fresh;
        // Read again because the device settings may have changed during the review, and the
        // closing percentage below is computed from them. This is the last use of a page member;
        // the remaining steps work on locals and the shared steps object only.
        config = TaskMotionArm::capture(_container, steps->arm().coordinator).deviceConfig;
        if (!sameApproach) {
            // Never straight to a grasp the arm has not approached: its own opening and pre-grasp pose first.
            co_await steps->sendGripperPercent(QStringLiteral("张开夹爪"),
                                               TaskMotionSteps::pregraspOpenPercent(config, candidate.gripperWidthMm));
            co_await steps->moveToPose(true, Profile::critical, QStringLiteral("移动到预抓取位"),
                                       candidate.pregraspPose);
        }
    }

    co_await steps->moveToPose(true, Profile::critical, QStringLiteral("移动到抓取位"), candidate.graspPose);
    // Closed only after the grasp pose has been reached, and before the lift. The percentage comes
    // from the width of the candidate in use, so it fits the reviewed grasp as well.
    co_await steps->sendGripperPercent(QStringLiteral("闭合夹爪"),
                                       TaskMotionSteps::graspClosePercent(config, candidate.gripperWidthMm));
    co_await steps->moveToPose(false, Profile::transit, QStringLiteral("抬起工件"), candidate.liftPose);
    // The part is lifted first and then carried to the pre-place pose, so it is not dragged
    // sideways from where it lay. The final descent to the place pose uses the critical profile
    // again.
    co_await steps->moveToPose(false, Profile::transit, QStringLiteral("移动到预放置位"), candidate.preplacePose);
    co_await steps->moveToPose(true, Profile::critical, QStringLiteral("移动到放置位"), candidate.placePose);
    // Not every candidate has an insertion. Where there is one it follows the placing move while
    // the gripper still holds the part, so the release has to come after it.
    if (candidate.insertionPose) {
        co_await steps->moveToPose(true, Profile::critical, QStringLiteral("执行插装"), *candidate.insertionPose);
    }
    co_await steps->sendGripperPercent(QStringLiteral("释放工件"), 1.0);
    // Retreats only after the release; in the other order the arm would pull the placed part away
    // with it.
    co_await steps->moveToPose(false, Profile::transit, QStringLiteral("撤离工件"), candidate.retreatPose);
    co_return candidate;
}

} // namespace kestrix

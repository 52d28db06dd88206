/*
 * Carries a print-bed pickup from choosing a printer and recipe through the ready gate, scan, pose
 * estimate and plan to the arm's movements. User actions go through one runner as coroutines, and
 * their replies land in optional members from which the labels, paths and frames are derived. A
 * new result or choice clears what was built on the old one, so the stored results belong
 * together. The page can be destroyed during any wait, so coroutines test a guarded self before
 * touching members again. Execution asks the printer's gate once more, reports to the service, and
 * then moves the arm step by step.
 */
#include "kestrix_gui_core/screens/workstation/print_bed_pickup_screen.h"

#include "kestrix_gui_core/models/arm_command_exception.h"
#include "kestrix_gui_core/models/workstation/task_state_error.h"
#include "kestrix_gui_core/providers/provider_scope.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/providers/selected_robot_provider.h"
#include "kestrix_gui_core/screens/workstation/assembly_task_presentation.h"
#include "kestrix_gui_core/screens/workstation/assembly_task_screen.h"
#include "kestrix_gui_core/screens/workstation/print_bed_pickup_presentation.h"
#include "kestrix_gui_core/screens/workstation/task_catalog_entries.h"
#include "kestrix_gui_core/screens/workstation/task_plan_run.h"
#include "kestrix_gui_core/services/arm_command_coordinator.h"
#include "kestrix_gui_core/services/arm_command_coordinator_providers.h"
#include "kestrix_gui_core/services/arm_command_owners.h"
#include "kestrix_gui_core/services/camera/capture_runtime_service.h"
#include "kestrix_gui_core/services/camera/capture_runtime_service_provider.h"
#include "kestrix_gui_core/services/workstation/print_bed_pickup_service.h"
#include "kestrix_gui_core/services/workstation/print_bed_pickup_service_provider.h"
#include "kestrix_gui_core/services/workstation/task_motion_steps.h"
#include "kestrix_gui_core/utils/controller_endpoint_policy.h"
#include "kestrix_gui_core/utils/guarded_zone.h"

#include <QNetworkAccessManager>

#include <algorithm>

namespace kestrix {

namespace {

// Used by the button-side guards and by the coroutine behind them, so the same refusal reads alike
// wherever it is met.
const QString kNeedPrinter = QStringLiteral("请先选择打印机");
// Thrown at two points: before a scan in one-click planning, and before execution when the plan
// needs a ready printer.
const QString kPrinterNotReady = QStringLiteral("打印机尚未进入可取件状态，请等待冷却或人工 mark ready");
const QString kNeedExecutablePlan = QStringLiteral("请先生成可执行的打印板取件规划");
const QString kPageClosed = QStringLiteral("页面已关闭");

// No id counts as not listed, which lets a refresh treat "nothing chosen" and "choice has
// vanished" the same way.
template <typename Item> bool listsId(const QList<Item> &items, const std::optional<QString> &id, QString Item::*member)
{
    return id && std::any_of(items.begin(), items.end(), [&](const Item &item) { return item.*member == *id; });
}

// The empty test comes first because first() must not be called on an empty list.
template <typename Item> std::optional<QString> firstId(const QList<Item> &items, QString Item::*member)
{
    return items.isEmpty() ? std::nullopt : std::optional<QString>(items.first().*member);
}

} // namespace

PrintBedPickupScreenState::PrintBedPickupScreenState(QObject *parent)
    : PrintBedPickupScreenState(ProviderScope::requireContainer(), parent)
{
}

// Subscribes before reading the current robot and pose, so a change between the two steps is not
// lost. The runner gets a callback that emits changed, which is how its status and busy updates
// reach the page.
PrintBedPickupScreenState::PrintBedPickupScreenState(ProviderContainer &container, QObject *parent)
    : QObject(parent), _container(container),
      _actions(
          this, [this] { emit changed(); }, PageActionRunner::StatusWhileBusy::kept, &taskFailureText)
{
    _pickup = container.read(printBedPickupServiceProvider);
    _capture = container.read(captureRuntimeServiceProvider);
    // A different robot redraws the page but leaves the scan, estimate and plan in place.
    _robotSubscription = container.listen(selectedRobotProvider, [this](const std::optional<OrderedTextMap> &robot) {
        _selectedRobot = robot;
        emit changed();
    });
    // The page's "当前末端" frame follows the arm.
    _poseSubscription = container.listen(activeEndEffectorPoseProvider, [this](const std::optional<Pose> &pose) {
        _endEffectorPose = pose;
        emit overlaysChanged();
    });
    // The frames also depend on the printer, estimate and plan, so any change redraws them. The
    // reverse is not connected: a moving arm refreshes the frames without refreshing the cards.
    connect(this, &PrintBedPickupScreenState::changed, this, &PrintBedPickupScreenState::overlaysChanged);
    _selectedRobot = container.read(selectedRobotProvider);
    _endEffectorPose = container.read(activeEndEffectorPoseProvider);
}

// The subscriptions go first so that no callback reaches a page being torn down. The motion is
// then closed before the arm is released, so a running sequence finds itself stopped at its next
// check.
PrintBedPickupScreenState::~PrintBedPickupScreenState()
{
    _robotSubscription.reset();
    _poseSubscription.reset();
    // The page holds the steps weakly; if the lock fails, the run has already ended and there is
    // nothing to close.
    if (const std::shared_ptr<TaskMotionSteps> motion = _motion.lock()) {
        motion->close();
    }
    // Whatever this page owns on the arm is let go; a step waiting under the owner ends with it.
    releaseTaskOwner(_container.read(activeArmCommandCoordinatorProvider), owner());
}

QString PrintBedPickupScreenState::owner()
{
    return ArmCommandOwners::printBedPickup();
}

// Keeps a copy that executePlan reads when it starts a run; default timings apply until this has
// been called.
void PrintBedPickupScreenState::setMotionTimings(const TaskMotionTimings &timings)
{
    _motionTimings = std::make_unique<TaskMotionTimings>(timings);
}

// --- derived values

std::optional<PrintBedPickupPrinterProfile> PrintBedPickupScreenState::selectedPrinter() const
{
    // Needs both a catalogue and an id, and the id must still be listed; otherwise the result is
    // empty. The caller gets a copy, so a later refresh does not alter it.
    if (_printersCatalog && _selectedPrinterId) {
        for (const PrintBedPickupPrinterProfile &printer : _printersCatalog->printers) {
            if (printer.printerId == *_selectedPrinterId) {
                return printer;
            }
        }
    }
    return std::nullopt;
}

std::optional<PrintBedPickupRecipe> PrintBedPickupScreenState::selectedRecipe() const
{
    if (_recipesCatalog && _selectedRecipeId) {
        for (const PrintBedPickupRecipe &recipe : _recipesCatalog->recipes) {
            if (recipe.recipeId == *_selectedRecipeId) {
                return recipe;
            }
        }
    }
    return std::nullopt;
}

// Tests the latest step first, because earlier results stay set: after planning, the estimate and
// scan are still there and would win in the opposite order. A plan without a candidate falls
// through to the estimate's label.
QString PrintBedPickupScreenState::stageLabel() const
{
    if (_planResult && _planResult->selectedPlan) {
        return QStringLiteral("取件规划就绪");
    }
    if (_poseEstimate) {
        return QStringLiteral("板面位姿已估计");
    }
    if (_scanResult) {
        return QStringLiteral("板面扫描完成");
    }
    if (_readyCheck && _readyCheck->ready) {
        return QStringLiteral("等待取件规划");
    }
    return QStringLiteral("等待打印机就绪");
}

// A plan can be run once. After that the button stays refused until _setPlan stores a new one.
bool PrintBedPickupScreenState::planExecutable() const
{
    return _planResult && _planResult->selectedPlan && !_planExecuted;
}

// Any one source asking for a ready printer is enough. The recipe is matched by the plan's own id
// and not by the current selection.
bool PrintBedPickupScreenState::_planNeedsReadyPrinter(const PrintBedPickupPlanResult &plan) const
{
    if (plan.printerReadyRequired || plan.recipe.requirePickupReady) {
        return true;
    }
    // The catalogue's recipe of the plan counts too: the plan's own copy may be older.
    if (_recipesCatalog) {
        for (const PrintBedPickupRecipe &recipe : _recipesCatalog->recipes) {
            if (recipe.recipeId == plan.recipeId && recipe.requirePickupReady) {
                return true;
            }
        }
    }
    return false;
}

// --- what the page shows

QString PrintBedPickupScreenState::stageHint()
{
    return PrintBedPickupPresentation::stageHint();
}

QString PrintBedPickupScreenState::healthLine() const
{
    return PrintBedPickupPresentation::healthLine(*this);
}

QString PrintBedPickupScreenState::phaseDetail() const
{
    return PrintBedPickupPresentation::phaseDetail(*this);
}

QString PrintBedPickupScreenState::recipeValue() const
{
    return PrintBedPickupPresentation::recipeValue(*this);
}

QString PrintBedPickupScreenState::recipeDetail() const
{
    return PrintBedPickupPresentation::recipeDetail(*this);
}

QString PrintBedPickupScreenState::estimateValue() const
{
    return PrintBedPickupPresentation::estimateValue(*this);
}

QString PrintBedPickupScreenState::estimateDetail() const
{
    return PrintBedPickupPresentation::estimateDetail(*this);
}

QString PrintBedPickupScreenState::planValue() const
{
    return PrintBedPickupPresentation::planValue(*this);
}

QString PrintBedPickupScreenState::planDetail() const
{
    return PrintBedPickupPresentation::planDetail(*this);
}

// Printers pass their id for both members, whereas recipes pass their id and display name. Before
// the catalogue has loaded an empty list is used.
QVariantList PrintBedPickupScreenState::printerEntries() const
{
    return taskCatalogEntries(_printersCatalog ? _printersCatalog->printers : QList<PrintBedPickupPrinterProfile>(),
                              &PrintBedPickupPrinterProfile::printerId, &PrintBedPickupPrinterProfile::printerId);
}

int PrintBedPickupScreenState::selectedPrinterIndex() const
{
    return taskCatalogIndex(_printersCatalog ? _printersCatalog->printers : QList<PrintBedPickupPrinterProfile>(),
                            _selectedPrinterId, &PrintBedPickupPrinterProfile::printerId);
}

QVariantList PrintBedPickupScreenState::recipeEntries() const
{
    return taskCatalogEntries(_recipesCatalog ? _recipesCatalog->recipes : QList<PrintBedPickupRecipe>(),
                              &PrintBedPickupRecipe::recipeId, &PrintBedPickupRecipe::displayName);
}

int PrintBedPickupScreenState::selectedRecipeIndex() const
{
    return taskCatalogIndex(_recipesCatalog ? _recipesCatalog->recipes : QList<PrintBedPickupRecipe>(),
                            _selectedRecipeId, &PrintBedPickupRecipe::recipeId);
}

QString PrintBedPickupScreenState::selectionSummary() const
{
    return PrintBedPickupPresentation::selectionSummary(*this);
}

QString PrintBedPickupScreenState::readyModeText() const
{
    return _readyCheck ? QStringLiteral("模式 ") + _readyCheck->mode : QString();
}

// Empty before any gate check, but "喷嘴 --" once a check has come back without a usable number.
QString PrintBedPickupScreenState::hotendText() const
{
    return _readyCheck ? PrintBedPickupPresentation::temperatureText(QStringLiteral("喷嘴"), _readyCheck->reportedState,
                                                                     QStringLiteral("hotendTemperatureC"))
                       : QString();
}

QString PrintBedPickupScreenState::bedText() const
{
    return _readyCheck ? PrintBedPickupPresentation::temperatureText(QStringLiteral("热床"), _readyCheck->reportedState,
                                                                     QStringLiteral("bedTemperatureC"))
                       : QString();
}

QString PrintBedPickupScreenState::readyReasonsLine() const
{
    return _readyCheck ? _readyCheck->reasons.join(QStringLiteral(" · ")) : QString();
}

QString PrintBedPickupScreenState::scenePath() const
{
    return _poseEstimate ? _poseEstimate->scenePath : QString();
}

// The session id serves as the key, so a scene from a new session gets a different key even if its
// path were the same.
QString PrintBedPickupScreenState::sceneVersionKey() const
{
    return PrintBedPickupPresentation::sessionId(*this).value_or(QString());
}

// Two absences give the same empty path: no estimate yet, or an estimate without a target cluster.
QString PrintBedPickupScreenState::highlightedClusterPath() const
{
    return _poseEstimate ? _poseEstimate->targetClusterPath.value_or(QString()) : QString();
}

QString PrintBedPickupScreenState::fittedModelPath() const
{
    return _poseEstimate ? _poseEstimate->alignedModelPath.value_or(QString()) : QString();
}

// Built anew on every call from the state and the last pose received, so there is no stored list
// to keep in step.
QList<SceneFrameOverlay> PrintBedPickupScreenState::overlayFrames() const
{
    return PrintBedPickupPresentation::_buildOverlays(*this, _endEffectorPose);
}

QVariantList PrintBedPickupScreenState::overlayFramesVariant() const
{
    return sceneFrameOverlaysToVariant(overlayFrames());
}

QString PrintBedPickupScreenState::overlayCountText() const
{
    return AssemblyTaskPresentation::overlayCountText(overlayFrames().size());
}

// Hover has its own signal, sent on a real change only, so moving the pointer does not refresh the
// cards or rebuild the frames.
void PrintBedPickupScreenState::setSceneHovered(bool hovered)
{
    if (hovered != _sceneHovered) {
        _sceneHovered = hovered;
        emit sceneHoveredChanged();
    }
}

// --- results

void PrintBedPickupScreenState::_setPlan(std::optional<PrintBedPickupPlanResult> plan)
{
    // The plan and its executed flag are set together here. Assigning _planResult elsewhere could
    // leave a new plan marked as already run.
    _planResult = std::move(plan);
    _planExecuted = false;
}

// Clears from the scan onwards and keeps the choices and the ready check. It emits nothing, so the
// caller has to announce the change.
void PrintBedPickupScreenState::_dropFromScan()
{
    _scanResult.reset();
    _poseEstimate.reset();
    _setPlan(std::nullopt);
}

// --- catalogues and choices

void PrintBedPickupScreenState::refreshHealth()
{
    const Self self(this);
    _actions.run(QStringLiteral("正在检查打印板取件服务..."),
                 [self]() -> QCoro::Task<void> { co_await self->_refreshHealthInternal(); });
}

void PrintBedPickupScreenState::refreshCatalogs()
{
    const Self self(this);
    _actions.run(QStringLiteral("正在刷新打印机与工艺..."),
                 [self]() -> QCoro::Task<void> { co_await self->_refreshCatalogsInternal(); });
}

void PrintBedPickupScreenState::selectPrinter(const QString &printerId)
{
    // A choice made while an action runs would no longer match what that action brings back.
    if (_actions.busy()) {
        return;
    }
    // An empty id from the page means no printer.
    _selectedPrinterId = printerId.isEmpty() ? std::nullopt : std::optional<QString>(printerId);
    // The recipe was chosen from the previous printer's list and the ready check describes the
    // previous printer, so neither may outlive the change.
    _selectedRecipeId.reset();
    _readyCheck.reset();
    _dropFromScan();
    // Announced before the recipes are requested, so the page shows the cleared results while it
    // waits.
    emit changed();
    if (_selectedPrinterId) {
        const Self self(this);
        _actions.run(QStringLiteral("正在刷新当前打印机工艺..."),
                     [self, printerId]() -> QCoro::Task<void> { co_await self->_loadRecipesFor(printerId); });
    }
}

void PrintBedPickupScreenState::selectRecipe(const QString &recipeId)
{
    if (_actions.busy()) {
        return;
    }
    // The ready check is kept here, unlike in selectPrinter, because the gate is asked by printer
    // alone.
    _selectedRecipeId = recipeId.isEmpty() ? std::nullopt : std::optional<QString>(recipeId);
    _dropFromScan();
    emit changed();
}

// The id is taken by value because the caller's string may be gone by the time the request
// resumes.
QCoro::Task<void> PrintBedPickupScreenState::_loadRecipesFor(QString printerId)
{
    const Self self(this);
    // A local share of the service keeps it alive through the wait even if the page, which holds
    // the other one, is destroyed.
    const std::shared_ptr<PrintBedPickupService> pickup = _pickup;
    const PrintBedPickupRecipesCatalog catalog = co_await pickup->listRecipes(_serviceBaseUrl(), printerId);
    if (!self) {
        co_return;
    }
    _recipesCatalog = catalog;
    // The first recipe becomes the choice, or none if the printer has no recipes. If the request
    // throws, this is not reached and the recipe stays unselected.
    _selectedRecipeId = firstId(catalog.recipes, &PrintBedPickupRecipe::recipeId);
    emit changed();
}

QCoro::Task<void> PrintBedPickupScreenState::_refreshHealthInternal()
{
    const Self self(this);
    const std::shared_ptr<PrintBedPickupService> pickup = _pickup;
    const PrintBedPickupHealth health = co_await pickup->fetchHealth(_serviceBaseUrl());
    if (!self) {
        co_return;
    }
    _serviceHealth = health;
    _actions.setStatus(QStringLiteral("打印板取件服务已刷新"));
}

QCoro::Task<void> PrintBedPickupScreenState::_refreshCatalogsInternal()
{
    const Self self(this);
    const std::shared_ptr<PrintBedPickupService> pickup = _pickup;
    const QString baseUrl = _serviceBaseUrl();
    const PrintBedPickupPrintersCatalog printers = co_await pickup->listPrinters(baseUrl);
    if (!self) {
        co_return;
    }
    // The current choice survives if it is still listed. With "B" chosen and a reply of "A" and
    // "C" it becomes "A"; with an empty reply it becomes none.
    std::optional<QString> printerId = _selectedPrinterId;
    if (!listsId(printers.printers, printerId, &PrintBedPickupPrinterProfile::printerId)) {
        printerId = firstId(printers.printers, &PrintBedPickupPrinterProfile::printerId);
    }
    // Asks for the recipes of the printer just settled on, which may differ from the one still
    // stored.
    const PrintBedPickupRecipesCatalog recipes = co_await pickup->listRecipes(baseUrl, printerId);
    if (!self) {
        co_return;
    }
    std::optional<QString> recipeId = _selectedRecipeId;
    if (!listsId(recipes.recipes, recipeId, &PrintBedPickupRecipe::recipeId)) {
        recipeId = firstId(recipes.recipes, &PrintBedPickupRecipe::recipeId);
    }
    // Nothing is stored until both replies are in, so a failure of the second request leaves the
    // old catalogues and choices matching each other.
    _printersCatalog = printers;
    _recipesCatalog = recipes;
    _selectedPrinterId = printerId;
    _selectedRecipeId = recipeId;
    // Dropped even when the same printer and recipe remain, so a gate check has to come after a
    // refresh, not before it.
    _readyCheck.reset();
    _dropFromScan();
    _actions.setStatus(QStringLiteral("打印机与工艺已刷新"));
}

// --- the printer's ready gate

void PrintBedPickupScreenState::checkReady()
{
    if (_actions.busy()) {
        return;
    }
    if (!_selectedPrinterId) {
        _actions.fail(kNeedPrinter);
        return;
    }
    const Self self(this);
    _actions.run(QStringLiteral("正在检查打印机可取件状态..."), [self]() -> QCoro::Task<void> {
        // The check itself stores the reply; the status text is added here so that one-click
        // planning can reuse the check without showing it.
        co_await self->_checkReadyInternal();
        if (self && self->_readyCheck) {
            self->_actions.setStatus(self->_readyCheck->ready ? QStringLiteral("打印机已就绪，可进入板载取件流程")
                                                              : QStringLiteral("打印机尚未就绪"));
        }
    });
}

QCoro::Task<void> PrintBedPickupScreenState::_checkReadyInternal()
{
    // The button has its own guard, but one-click planning arrives here after a refresh that may
    // have found no printers. Throwing ends that whole run.
    if (!_selectedPrinterId) {
        throw TaskStateError(kNeedPrinter);
    }
    const Self self(this);
    const std::shared_ptr<PrintBedPickupService> pickup = _pickup;
    const PrintBedPickupReadyCheck check = co_await pickup->checkReady(_serviceBaseUrl(), *_selectedPrinterId);
    if (!self) {
        co_return;
    }
    _readyCheck = check;
    emit changed();
}

void PrintBedPickupScreenState::requestMarkReady()
{
    if (_actions.busy()) {
        return;
    }
    if (!_selectedPrinterId) {
        _actions.fail(kNeedPrinter);
        return;
    }
    // Sends nothing to the printer. The page has to ask the user first and then call
    // confirmMarkReady.
    emit markReadyConfirmationRequested();
}

// The guards are repeated because an action may have started, or the choice may have changed,
// while the question was open.
void PrintBedPickupScreenState::confirmMarkReady()
{
    if (_actions.busy()) {
        return;
    }
    if (!_selectedPrinterId) {
        _actions.fail(kNeedPrinter);
        return;
    }
    const Self self(this);
    _actions.run(
        QStringLiteral("正在标记打印机 ready..."), [self, printerId = *_selectedPrinterId]() -> QCoro::Task<void> {
            const std::shared_ptr<PrintBedPickupService> pickup = self->_pickup;
            const PrintBedPickupReadyCheck check = co_await pickup->markReady(self->_serviceBaseUrl(), printerId);
            if (self) {
                // The service's reply replaces the earlier check, so the labels follow what the
                // gate now reports rather than assuming it is ready.
                self->_readyCheck = check;
                self->_actions.setStatus(QStringLiteral("已人工标记打印机 ready"));
            }
        });
}

// --- one-click planning

void PrintBedPickupScreenState::runOneClickPlanning()
{
    const Self self(this);
    // Robot and pose are copied at the click, so the scan and the plan work with those values even
    // if the selection or the arm changes meanwhile.
    _actions.run(QStringLiteral("正在执行一键取件规划..."),
                 [self, robot = _selectedRobot, pose = _endEffectorPose]() -> QCoro::Task<void> {
                     co_await self->_runOneClickPlanningInternal(robot, pose);
                 });
}

// Runs the steps strictly in order, each using what the one before it stored. A failure throws out
// of the whole chain, and results stored so far remain.
QCoro::Task<void> PrintBedPickupScreenState::_runOneClickPlanningInternal(std::optional<OrderedTextMap> robot,
                                                                          std::optional<Pose> pose)
{
    const Self self(this);
    // The inner steps return quietly when the page has gone, so this caller must test for itself
    // before reading a member or starting the next step. Throwing ends the chain at once.
    const auto requireOpenPage = [&self] {
        if (!self) {
            throw TaskStateError(kPageClosed);
        }
    };
    // A health reply from earlier is good enough; it is fetched here only if there is none.
    if (!_serviceHealth) {
        co_await _refreshHealthInternal();
        requireOpenPage();
    }
    co_await _refreshCatalogsInternal();
    requireOpenPage();
    co_await _checkReadyInternal();
    requireOpenPage();
    // One-click planning insists on a ready printer whatever the recipe says, while execution
    // insists only if the plan or its recipe requires it.
    if (!_readyCheck || !_readyCheck->ready) {
        throw TaskStateError(kPrinterNotReady);
    }
    _dropFromScan();
    emit changed();
    co_await _startScanInternal(std::move(robot));
    requireOpenPage();
    co_await _estimatePoseInternal();
    requireOpenPage();
    co_await _planInternal(std::move(pose));
}

QCoro::Task<void> PrintBedPickupScreenState::_startScanInternal(std::optional<OrderedTextMap> robot)
{
    if (!_selectedPrinterId || !_selectedRecipeId) {
        throw TaskStateError(QStringLiteral("请先选择打印机和取件工艺"));
    }
    // The ids are copied before the first wait, so the whole scan request speaks of one printer
    // and one recipe.
    const QString printerId = *_selectedPrinterId;
    const QString recipeId = *_selectedRecipeId;
    // No robot and a blank address both end as an empty host and are refused below. Past that test
    // robot is known to be set, which the serial lookup relies on.
    const QString host = robot ? robot->value(QStringLiteral("ip")).trimmed() : QString();
    if (host.isEmpty()) {
        throw TaskStateError(QStringLiteral("当前没有可用的机器人 IP"));
    }
    // Stands in when the robot record has no serial. With printer "P1" the last scan argument is
    // then "printer_pickup_P1"; with serial "SN7" it is "SN7_P1".
    QString serial = QStringLiteral("printer_pickup");
    if (const QString *recorded = robot->find(QStringLiteral("serial"))) {
        serial = recorded->trimmed();
    }
    const Self self(this);
    const std::shared_ptr<PrintBedPickupService> pickup = _pickup;
    const QString baseUrl = _serviceBaseUrl();
    // The capture runtime on the robot must be up before the service is told to scan, since the
    // scan request points the service at that same host.
    co_await AssemblyTaskScreenState::_ensureDeviceCaptureRuntimeReady(_capture, host, serial);
    if (!self) {
        co_return;
    }
    const PointCloudScanResult scan = co_await pickup->startScan(baseUrl, buildHttpServiceOrigin(host), printerId,
                                                                 recipeId, serial + QStringLiteral("_") + printerId);
    if (!self) {
        co_return;
    }
    _scanResult = scan;
    // The old estimate and plan describe an earlier scan. _dropFromScan cannot be used here
    // because it would clear the scan just stored.
    _poseEstimate.reset();
    _setPlan(std::nullopt);
    _actions.setStatus(QStringLiteral("板面扫描完成，共 ") + QString::number(scan.captureCount) +
                       QStringLiteral(" 帧"));
}

QCoro::Task<void> PrintBedPickupScreenState::_estimatePoseInternal()
{
    // The scan supplies the session under which the estimate is made, so there is nothing to ask
    // for without it.
    if (!_scanResult || !_selectedPrinterId || !_selectedRecipeId) {
        throw TaskStateError(QStringLiteral("请先完成板面扫描"));
    }
    const Self self(this);
    const std::shared_ptr<PrintBedPickupService> pickup = _pickup;
    const PrintBedPickupPoseEstimateResult estimate = co_await pickup->estimatePose(
        _serviceBaseUrl(), _scanResult->sessionId, *_selectedPrinterId, *_selectedRecipeId);
    if (!self) {
        co_return;
    }
    _poseEstimate = estimate;
    // A plan made from the previous estimate would aim at the part's old pose.
    _setPlan(std::nullopt);
    _actions.setStatus(QStringLiteral("打印件位姿估计完成 · fitness ") + QString::number(estimate.fitness, 'f', 3));
}

QCoro::Task<void> PrintBedPickupScreenState::_planInternal(std::optional<Pose> pose)
{
    if (!_poseEstimate || !_selectedPrinterId || !_selectedRecipeId) {
        throw TaskStateError(QStringLiteral("请先完成打印件位姿估计"));
    }
    const Self self(this);
    const std::shared_ptr<PrintBedPickupService> pickup = _pickup;
    // Continues the estimate's session and passes the arm's pose from the click as a matrix.
    const PrintBedPickupPlanResult plan =
        co_await pickup->plan(_serviceBaseUrl(), _poseEstimate->sessionId, *_selectedPrinterId, *_selectedRecipeId,
                              AssemblyTaskScreenState::_poseToMatrix(pose));
    if (!self) {
        co_return;
    }
    _setPlan(plan);
    // The plan reply carries its own gate answer, newer than the one asked before the scan.
    _readyCheck = plan.readyCheck;
    // A reply without a candidate is stored too, but planExecutable refuses it and the stage label
    // stays at the estimate.
    _actions.setStatus(plan.selectedPlan ? QStringLiteral("打印板取件规划完成")
                                         : QStringLiteral("打印板取件规划完成，但当前没有可执行候选"));
}

// --- execution

void PrintBedPickupScreenState::executePlan()
{
    if (_actions.busy()) {
        return;
    }
    if (!planExecutable()) {
        _actions.fail(kNeedExecutablePlan);
        return;
    }
    if (!_selectedRobot) {
        _actions.fail(QStringLiteral("当前还没有选择机器人，无法执行取件动作"));
        return;
    }
    // The two texts are the refusals for a missing control connection and for a gripper that is
    // not enabled. Without steps nothing is run and the plan stays unused.
    const std::shared_ptr<TaskMotionSteps> steps =
        startTaskMotion(_container, TaskMotionPage::printBedPickup(), _actions, this,
                        _motionTimings ? *_motionTimings : TaskMotionTimings(),
                        {QStringLiteral("当前还没有控制连接，无法执行取件动作"),
                         QStringLiteral("当前设备未启用夹爪，无法执行板载取件")});
    if (!steps) {
        return;
    }
    const Self self(this);
    // A weak link lets the destructor close the run without keeping it alive; the coroutine below
    // holds the strong one.
    _motion = steps;
    // The plan is copied into the run, so the sequence keeps its poses even if _planResult is
    // replaced.
    _actions.run(QStringLiteral("正在执行打印板取件..."), [self, steps, plan = *_planResult]() -> QCoro::Task<void> {
        co_await self->_executePlanInternal(steps, plan);
    });
}

QCoro::Task<void> PrintBedPickupScreenState::_executePlanInternal(std::shared_ptr<TaskMotionSteps> steps,
                                                                  PrintBedPickupPlanResult plan)
{
    const Self self(this);
    // Capturing by reference works because this coroutine's frame, with steps and plan in it,
    // stays until the awaited call has ended. An exception from inside skips the success status.
    co_await runHoldingTaskOwner(steps, [&]() -> QCoro::Task<void> { co_await _executeCheckedPlan(steps, plan); });
    if (self) {
        _actions.setStatus(QStringLiteral("打印板取件执行完成"));
    }
}

QCoro::Task<void> PrintBedPickupScreenState::_executeCheckedPlan(std::shared_ptr<TaskMotionSteps> steps,
                                                                 PrintBedPickupPlanResult plan)
{
    const Self self(this);
    const std::shared_ptr<PrintBedPickupService> pickup = _pickup;
    const QString baseUrl = _serviceBaseUrl();
    // Worked out before the wait because it reads the page's recipe catalogue.
    const bool needsReadyPrinter = _planNeedsReadyPrinter(plan);
    // The printer may have been started or opened since the plan was made: its gate is asked again now.
    const PrintBedPickupReadyCheck check = co_await pickup->checkReady(baseUrl, plan.printerId);
    // Either sign ends the run: the page object may be gone, or its steps may have been closed.
    if (!self || steps->isClosed()) {
        throw TaskStateError(kPageClosed);
    }
    _readyCheck = check;
    emit changed();
    // A printer that is not ready is tolerated if neither the plan nor its recipes ask for
    // readiness.
    if (needsReadyPrinter && !check.ready) {
        throw TaskStateError(kPrinterNotReady);
    }
    // Marked before the request goes out, so a failed or unanswered one also uses up the plan.
    // Otherwise a retry could repeat an execution the service had already accepted.
    _planExecuted = true;
    emit changed();
    co_await pickup->execute(baseUrl, plan.sessionId, plan.printerId, plan.recipeId);
    // Closed during the request: the arm receives nothing at all.
    if (!self || steps->isClosed()) {
        throw TaskStateError(kPageClosed);
    }
    // The candidate is present because executePlan let the run start only for an executable plan.
    co_await _executePickupSequence(steps, *plan.selectedPlan);
}

// Opens, approaches, grips, lifts, leaves the printer, places the part, releases it and retreats.
// An exception at any step skips the rest, so no later movement follows a failed one.
QCoro::Task<void> PrintBedPickupScreenState::_executePickupSequence(std::shared_ptr<TaskMotionSteps> steps,
                                                                    PrintBedPickupPlanCandidate candidate)
{
    using Profile = TaskArrivalProfile;
    const Self self(this);
    // Every step, the first after the execute reply included, runs only while the page is open.
    const auto requireOpenPage = [&self, &steps] {
        if (!self || steps->isClosed()) {
            throw TaskStateError(kPageClosed);
        }
    };
    // The configuration and width are read once, so the opening and closing values are computed
    // from the same pair.
    const DeviceConfig config = steps->arm().deviceConfig;
    const double width = candidate.gripperWidthMm;

    requireOpenPage();
    co_await steps->enterNormalMode();
    requireOpenPage();
    // Opened before the approach, so the fingers are already apart when they come down around the
    // part.
    co_await steps->sendGripperPercent(QStringLiteral("张开夹爪"), TaskMotionSteps::pregraspOpenPercent(config, width));
    requireOpenPage();
    // Moves close to the bed or the placing spot use the critical profile; the longer travels
    // between them use transit.
    co_await steps->moveToPose(true, Profile::critical, QStringLiteral("移动到预抓取位"), candidate.pregraspPose);
    requireOpenPage();
    co_await steps->moveToPose(true, Profile::critical, QStringLiteral("移动到抓取位"), candidate.graspPose);
    requireOpenPage();
    // Both gripper values come from the same width, but through separate functions for opening and
    // closing. Closing must precede the lift, or the part would stay on the bed.
    co_await steps->sendGripperPercent(QStringLiteral("闭合夹爪"), TaskMotionSteps::graspClosePercent(config, width));
    requireOpenPage();
    co_await steps->moveToPose(true, Profile::critical, QStringLiteral("离板抬起"), candidate.initialLiftPose);
    requireOpenPage();
    // The part is lifted off the bed first, so this wider move does not begin with it still
    // resting there.
    co_await steps->moveToPose(false, Profile::transit, QStringLiteral("退出打印机安全位"), candidate.clearPrinterPose);
    requireOpenPage();
    co_await steps->moveToPose(false, Profile::transit, QStringLiteral("移动到出料预放位"),
                               candidate.outfeedPreplacePose);
    requireOpenPage();
    // Back to the critical profile for the last stretch, from above the placing spot to the pose
    // where the part is let go.
    co_await steps->moveToPose(true, Profile::critical, QStringLiteral("移动到出料放置位"), candidate.outfeedPlacePose);
    requireOpenPage();
    co_await steps->sendGripperPercent(QStringLiteral("释放打印件"), 1.0);
    requireOpenPage();
    // The retreat follows the release; the other way round, the arm would carry the part away
    // again.
    co_await steps->moveToPose(false, Profile::transit, QStringLiteral("撤离出料位"), candidate.retreatPose);
}

} // namespace kestrix

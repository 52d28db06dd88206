/*
 * Drives the page on which the operator enables an arm, drags it with the 3D gizmo, sends it back
 * to its initial pose and releases it. Arm state is read from the providers at each query, and the
 * subscriptions merely announce that it may have changed. Enable, release and return are
 * coroutines that first check their conditions, then raise a flag, talk to the coordinator, and
 * lower the flag on every outcome while the page lives. The gizmo, the enable and the return all
 * act under the same command owner, so the return has to end the gizmo's stream before it moves
 * the arm.
 */
#include "kestrix_gui_core/screens/interactive/interactive_control_screen.h"

#include "kestrix_gui_core/models/arm_command_result.h"
#include "kestrix_gui_core/models/arm_connection.h"
#include "kestrix_gui_core/models/arm_state_completion_target.h"
#include "kestrix_gui_core/providers/arm_command_error_providers.h"
#include "kestrix_gui_core/providers/manual_control_providers.h"
#include "kestrix_gui_core/providers/provider_scope.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/services/arm_command_coordinator.h"
#include "kestrix_gui_core/services/arm_command_coordinator_providers.h"
#include "kestrix_gui_core/services/arm_command_owners.h"
#include "kestrix_gui_core/services/arm_command_wire.h"
#include "kestrix_gui_core/utils/guarded_zone.h"
#include "kestrix_gui_core/widgets/diagnostic_snack_bar.h"

#include <QJsonArray>

#include <exception>

namespace kestrix {

namespace {

// Joint states and initial pose must have exactly this size, otherwise enabling or returning is
// not possible.
constexpr int kJointCount = 6;
constexpr std::chrono::milliseconds kNoticeDuration{4000};

// A free function without access to the page, because the destructor starts it and it finishes
// after the page is gone. A refused release is dropped: nobody is left to show it to.
QCoro::Task<> releaseWithoutWaiting(QPointer<ArmCommandCoordinator> coordinator)
{
    if (!coordinator) {
        co_return;
    }
    try {
        QCoro::Task<bool> released = coordinator->releaseOwner(ArmCommandOwners::manual3dGizmo());
        co_await released;
    } catch (const ArmCommandException &) {
    }
}

} // namespace

InteractiveControlScreenState::InteractiveControlScreenState(QObject *parent)
    : InteractiveControlScreenState(ProviderScope::requireContainer(), Timings{}, parent)
{
}

InteractiveControlScreenState::InteractiveControlScreenState(ProviderContainer &container, Timings timings,
                                                             QObject *parent)
    : QObject(parent), _container(container), _timings(timings)
{
    // Subscribing is for later changes, so what already holds is read first. An error from before
    // the page opened is thereby known, and the same code does not raise a notice again.
    _lastCoordinator = container.read(activeArmCommandCoordinatorProvider);
    if (const std::optional<ArmCommandException> error = container.read(activeArmCommandErrorProvider)) {
        _lastErrorCode = error->code();
    }
    // Nothing is stored: the getters read the providers again when QML reacts to the signal.
    const auto redraw = [this](const auto &) { emit changed(); };
    _subscriptions.push_back(
        container.listen(activeArmCommandCoordinatorProvider, [this](ArmCommandCoordinator *c) { _onCoordinator(c); }));
    _subscriptions.push_back(
        container.listen(activeCommunicatorProvider, [this](RobotCommunicator *link) { _onCommunicator(link); }));
    _subscriptions.push_back(container.listen(
        activeArmCommandErrorProvider, [this](const std::optional<ArmCommandException> &e) { _onCommandError(e); }));
    _subscriptions.push_back(container.listen(activeArmManualControlStateProvider, redraw));
    _subscriptions.push_back(container.listen(activeJointStatesProvider, redraw));
    _subscriptions.push_back(container.listen(activeArmConnectionProvider, redraw));
}

InteractiveControlScreenState::~InteractiveControlScreenState()
{
    // First of all, so that no provider callback reaches an object that is being destroyed.
    _subscriptions.clear();
    // The arm stays enabled and holding; only the owner goes.
    startGuarded(releaseWithoutWaiting(_lastCoordinator));
}

ArmCommandCoordinator *InteractiveControlScreenState::_coordinatorNow() const
{
    return _container.read(activeArmCommandCoordinatorProvider);
}

bool InteractiveControlScreenState::held() const
{
    return _container.read(activeArmManualControlStateProvider).holdEnabled();
}

bool InteractiveControlScreenState::jointsReady() const
{
    return _container.read(activeJointStatesProvider).size() == kJointCount;
}

std::optional<QList<double>> InteractiveControlScreenState::_initialPose() const
{
    // An absent pose and one of the wrong length are treated alike, so whoever gets a value may
    // index it from 0 to 5 without a further check.
    const std::optional<ArmConnection> connection = _container.read(activeArmConnectionProvider);
    if (!connection || !connection->initialJointPositionsRad() ||
        connection->initialJointPositionsRad()->size() != kJointCount) {
        return std::nullopt;
    }
    return connection->initialJointPositionsRad();
}

QString InteractiveControlScreenState::hintText() const
{
    // Tested first because the arm is still held during a return; the later branches would invite
    // the operator to drag.
    if (_returning) {
        return QStringLiteral("正在返回初始位");
    }
    if (gizmoEnabled()) {
        return _gizmoMode == kRotate ? QStringLiteral("💡 拖动圆环旋转") : QStringLiteral("💡 拖动箭头移动");
    }
    return QStringLiteral("请先使能机械臂");
}

QString InteractiveControlScreenState::statusTitle() const
{
    return held() ? QStringLiteral("机械臂已使能") : QStringLiteral("机械臂未使能");
}

QString InteractiveControlScreenState::statusDetail() const
{
    // Comes before the held case for the same reason as in hintText(): both are true during a
    // return.
    if (_returning) {
        return QStringLiteral("正在返回初始位，可随时释放停止");
    }
    if (held()) {
        return QStringLiteral("可拖动 3D 控制器进行运动");
    }
    return jointsReady() ? QStringLiteral("使能后才会开放运动操作") : QStringLiteral("正在等待 6 个关节状态");
}

QString InteractiveControlScreenState::enableButtonText() const
{
    if (_busy) {
        return QStringLiteral("处理中");
    }
    return held() ? QStringLiteral("释放") : QStringLiteral("使能");
}

void InteractiveControlScreenState::setView(Arm3DViewState *view)
{
    if (view != _view) {
        _view = view;
        if (_view) {
            // A new view does not know which mode was chosen before it existed, so it is brought
            // to the page's mode before QML hears of it.
            _view->switchMode(_gizmoMode);
        }
        emit viewChanged();
    }
}

void InteractiveControlScreenState::pressEnableButton()
{
    if (!enableButtonEnabled()) {
        return;
    }
    // The state at the moment of the press decides; both coroutines check their own conditions
    // once more.
    startGuarded(held() ? _releaseArmControl() : _enableArmHoldCurrent());
}

void InteractiveControlScreenState::chooseMode(const QString &mode)
{
    // An unknown mode text is ignored, so _gizmoMode keeps one of the two known values.
    if (!gizmoEnabled() || (mode != kTranslate && mode != kRotate)) {
        return;
    }
    // Remembered even without a view; setView() hands it on later.
    _gizmoMode = mode;
    if (_view) {
        _view->switchMode(mode);
    }
    emit changed();
}

void InteractiveControlScreenState::returnToInitial()
{
    if (returnEnabled()) {
        startGuarded(_returnToInitial());
    }
}

void InteractiveControlScreenState::_setBusy(bool busy)
{
    _busy = busy;
    emit changed();
}

void InteractiveControlScreenState::_setReturning(bool returning)
{
    _returning = returning;
    emit changed();
}

void InteractiveControlScreenState::_updateManualControlStateForKey(
    const QString &key, const std::function<ArmManualControlState(const ArmManualControlState &)> &transform)
{
    // Takes a function instead of a finished state, so the change is applied to whatever is stored
    // for that arm at this moment.
    _container.notifier(armManualControlStatesProvider).update(key, transform);
}

QCoro::Task<> InteractiveControlScreenState::_enableArmHoldCurrent()
{
    // There is no wait between this test and _setBusy(true), so a second press cannot slip in
    // between.
    if (_busy) {
        co_return;
    }
    const QPointer<ArmCommandCoordinator> coordinator = _coordinatorNow();
    // Fixed before the first wait: if the operator switches arms meanwhile, the result is still
    // recorded for the arm that was enabled.
    const std::optional<QString> key = _container.read(activeArmResourceKeyProvider);
    if (!coordinator || !key || !jointsReady()) {
        co_return;
    }
    const SpeedParams speed = _container.read(speedParamsProvider).value(_container.read(speedModeProvider));
    const QPointer<InteractiveControlScreenState> self(this);
    _setBusy(true);
    // An unexpected exception waits here until the busy flag is lowered. Thrown on directly, it
    // would leave the button at "处理中" and block enable, release and return.
    std::exception_ptr unexpected;
    try {
        QCoro::Task<ArmCommandResult> sent = coordinator->send(
            QJsonObject{
                {"type", "enable_hold"}, {"max_vel", speed.vel}, {"max_acc", speed.acc}, {"max_jerk", speed.jerk}},
            ArmCommandOwners::manual3dGizmo());
        const ArmCommandResult submitted = co_await sent;
        // Page and coordinator can both disappear during the wait, so each is tested again before
        // it is used.
        if (self && coordinator) {
            // Held only once the controller took it: a refused enable must not unlock the gizmo.
            const SharedFuture<ArmCommandResult> answer = coordinator->observeCommand(submitted);
            co_await answer;
            if (self) {
                _updateManualControlStateForKey(
                    *key, [](const ArmManualControlState &state) { return state.copyWith(true); });
            }
        }
    } catch (const ArmCommandException &) {
        // The coordinator has reported it; the command-error notice shows it.
    } catch (...) {
        unexpected = std::current_exception();
    }
    if (self) {
        _setBusy(false);
    }
    if (unexpected) {
        std::rethrow_exception(unexpected);
    }
}

QCoro::Task<> InteractiveControlScreenState::_releaseArmControl()
{
    // _returning is not tested, so the operator can release the arm in the middle of a return.
    if (_busy) {
        co_return;
    }
    const QPointer<ArmCommandCoordinator> coordinator = _coordinatorNow();
    const std::optional<QString> key = _container.read(activeArmResourceKeyProvider);
    if (!coordinator || !key) {
        co_return;
    }
    const QPointer<InteractiveControlScreenState> self(this);
    _setBusy(true);
    std::exception_ptr unexpected;
    try {
        // Stop and disable come before the owner is released. If they are refused, the exception
        // skips the rest: the owner stays, and the arm still counts as held.
        QCoro::Task<> disabled = coordinator->stopAndDisable(false);
        co_await disabled;
        if (coordinator) {
            QCoro::Task<bool> release = coordinator->releaseOwner(ArmCommandOwners::manual3dGizmo());
            const bool released = co_await release;
            // Without a confirmed release the state remains held, the button keeps reading "释放",
            // and the operator can press it again.
            if (released && self) {
                _updateManualControlStateForKey(
                    *key, [](const ArmManualControlState &state) { return state.copyWith(false); });
            }
        }
    } catch (const ArmCommandException &) {
    } catch (...) {
        unexpected = std::current_exception();
    }
    if (self) {
        _setBusy(false);
    }
    if (unexpected) {
        std::rethrow_exception(unexpected);
    }
}

QCoro::Task<> InteractiveControlScreenState::_returnToInitial()
{
    const QPointer<ArmCommandCoordinator> coordinator = _coordinatorNow();
    const std::optional<QList<double>> initial = _initialPose();
    // The pose and the coordinator are taken once and used to the end, so the goal belongs to the
    // arm for which the return was asked.
    if (_returning || _busy || !held() || !coordinator || !initial) {
        co_return;
    }
    const QPointer<InteractiveControlScreenState> self(this);
    _setReturning(true);
    std::exception_ptr unexpected;
    try {
        // Waits for the drag stream to end, or its targets could compete with the return move. If
        // the stop is refused, the exception leads past the move and nothing is sent.
        if (_view) {
            co_await _view->stopGizmoMotion();
        }
        // Everything is asked again because the wait gave the operator time to release the arm,
        // start a release or switch to another arm. In each of these cases the return ends without
        // a move.
        if (self && !_busy && held() && coordinator && _coordinatorNow() == coordinator) {
            const QString speedMode = _container.read(speedModeProvider);
            QJsonArray goal;
            // The same angles in two numberings: the command lists them from 0, the completion
            // target keys them from 1. The value at index 0 becomes goal[0] and joints[1], the
            // last one goal[5] and joints[6].
            QMap<int, double> joints;
            for (int axis = 0; axis < kJointCount; ++axis) {
                goal.append(initial->at(axis));
                joints.insert(axis + 1, initial->at(axis));
            }
            // Follows the operator's control and speed mode like other moves; a speed mode without
            // a scale counts as 0.5.
            const QJsonObject command = ArmCommandWire::moveOnce(
                QJsonObject{{"type", "JOINT"}, {"q_rad", goal}},
                QJsonObject{{"path", "JOINT"},
                            {"mode", armControlModeCode(_container.read(armControlModeProvider))},
                            {"speed_scale", speedScaleForMode(speedMode).value_or(0.5)}});
            // Ends when the measured joints have come within the tolerances of the goal, not when
            // the command is accepted, so "正在返回初始位" stays up during the motion. returnLimit bounds
            // the wait.
            QCoro::Task<ArmCommandResult> moved = coordinator->sendSequenceAndWait(
                {command}, ArmCommandOwners::manual3dGizmo(),
                ArmStateCompletionTarget(joints, std::nullopt, std::nullopt,
                                         ArmStateCompletionTarget::kJointMoveTolerances),
                _timings.returnLimit);
            co_await moved;
        }
    } catch (const ArmCommandException &) {
        // A refused, failed or timed-out return: the command-error notice shows it.
    } catch (...) {
        unexpected = std::current_exception();
    }
    if (self) {
        _setReturning(false);
    }
    if (unexpected) {
        std::rethrow_exception(unexpected);
    }
}

void InteractiveControlScreenState::_onCoordinator(ArmCommandCoordinator *coordinator)
{
    // A null is not stored: when the active arm goes away, the destructor still needs the last
    // coordinator to release the owner there.
    if (coordinator) {
        _lastCoordinator = coordinator;
    }
    emit changed();
}

void InteractiveControlScreenState::_onCommunicator(RobotCommunicator *link)
{
    // Only the loss of the link matters; a new one leaves the stored state as it is.
    if (link) {
        return;
    }
    // Without a link the stored hold can no longer be vouched for, so it is reset and the arm has
    // to be enabled again.
    if (const std::optional<QString> key = _container.read(activeArmResourceKeyProvider)) {
        _container.notifier(armManualControlStatesProvider).reset(*key);
    }
    emit changed();
}

void InteractiveControlScreenState::_onCommandError(const std::optional<ArmCommandException> &error)
{
    if (!error) {
        // Forgetting the code lets the same error be shown again after it was cleared.
        _lastErrorCode.reset();
        return;
    }
    // Repeats of one code give one notice: for the sequence A, A, none, A the operator sees two,
    // and for A, B, A three.
    if (_lastErrorCode == error->code()) {
        return;
    }
    _lastErrorCode = error->code();
    showDiagnosticNotice(_messenger, kCommandNoticeFamily, describeArmCommandException(*error), kNoticeDuration,
                         QStringLiteral("error"));
}

} // namespace kestrix

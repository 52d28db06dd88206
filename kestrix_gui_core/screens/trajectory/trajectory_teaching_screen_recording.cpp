/*
 * Puts the arm into gravity compensation, collects joint samples on a timer and later ends the
 * compensation under control. startTeaching keeps the accepted operation id in the shared
 * GravityOperation; _runGravityStop cancels by that id, or stops and holds the arm when a start
 * was sent but no id was stored. stopTeaching and the cleanup after closing both go through
 * _stopGravityOperation, so they can share one running stop. Once the arm has stopped,
 * stopTeaching either hands the points to startReplay, holds in place when there are none, or
 * commands no further motion after a controller fault.
 */
#include "kestrix_gui_core/screens/trajectory/trajectory_teaching_screen.h"

#include "kestrix_gui_core/diagnostics/app_log_service.h"
#include "kestrix_gui_core/models/operation_preflight_blocker.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/services/arm_command_coordinator.h"
#include "kestrix_gui_core/services/arm_command_owners.h"
#include "kestrix_gui_core/utils/guarded_zone.h"

#include <cmath>

// Recording by hand: gravity compensation on, the six joints sampled every 50 ms, and the confirmed stop
// that ends it before the arm goes back along the recording. Each step re-checks after every wait that the
// page still exists and its teaching generation is current.

namespace kestrix {

namespace {

const QString kLogCategory = QStringLiteral("trajectory_teaching");

// The six positions of joints 1 to 6, or none when the arm did not report every one of them as a
// finite number: a made-up value would be driven to on replay.
std::optional<JointPositions> sixJointPositions(const JointStates &states)
{
    // The size must match exactly, so a report with an extra joint is refused just like one with a
    // joint missing.
    if (states.size() != qsizetype(JointPositions().size())) {
        return std::nullopt;
    }
    JointPositions point{};
    // Joints count from 1 and the array from 0, so joint 3 lands in point[2].
    for (int joint = 1; joint <= int(point.size()); ++joint) {
        const std::optional<MotorState> state = states.get(joint);
        if (!state || !std::isfinite(state->position())) {
            return std::nullopt;
        }
        point[joint - 1] = state->position();
    }
    return point;
}

} // namespace

// Finishes once sampling runs or the attempt has failed. A stopTeaching that arrives during one of
// the waits raises _teachingGeneration, and this attempt then leaves the flags and the timer
// alone.
QCoro::Task<> TrajectoryTeachingScreenState::startTeaching()
{
    if (isRecordingBusy() || isReplayBusy()) {
        co_return;
    }
    const QPointer<ArmCommandCoordinator> coordinator = _activeCoordinator();
    if (!coordinator) {
        startGuarded(showOperationPreflightDialog(
            _preflight, _container,
            OperationPreflightBlocker{
                QStringLiteral("暂时不能开始示教"), QStringLiteral("当前还没有连接机械臂，无法进入零重力录制。"),
                QStringLiteral("建议先连接设备，再开始轨迹示教。"), OperationPreflightAction::goConnectionPage}));
        co_return;
    }
    _coordinator = coordinator;
    // A cancel left from an earlier recording must go, because _runGravityStop reuses a valid one
    // instead of sending its own and would then never cancel the new operation.
    _gravity->cancel = {};
    _recordedPoints.clear();
    const qint64 generation = ++_teachingGeneration;
    _isStartingTeaching = true;
    emit changed();
    const QPointer<TrajectoryTeachingScreenState> self(this);
    const GravityPtr gravity = _gravity;
    try {
        // Set before the send, so that a stop arriving while the answer is still awaited knows the
        // arm may already be weightless.
        gravity->startSent = true;
        QCoro::Task<ArmCommandResult> sent = coordinator->send(QJsonObject{{"type", "start_gravity_compensation"}},
                                                               ArmCommandOwners::trajectoryTeaching());
        const ArmCommandResult submitted = co_await sent;
        if (!coordinator) {
            throw ArmCommandException(QStringLiteral("arm_not_connected"));
        }
        // The result of send only identifies the submission; the operation id is taken from the
        // answer observed here, and sampling waits for it.
        const SharedFuture<ArmCommandResult> answer = coordinator->observeCommand(submitted);
        const ArmCommandResult accepted = co_await answer;
        // A superseded attempt leaves without storing the id. The stop that replaced it found
        // startSent set and no id, and therefore used stopAndHold.
        if (!self || generation != _teachingGeneration) {
            co_return;
        }
        const std::optional<QJsonObject> operationId = accepted.validOperationId();
        if (!operationId) {
            throw ArmCommandException(QStringLiteral("operation_id_unknown"));
        }
        // From here on a stop can cancel exactly this operation instead of stopping whatever the
        // arm does.
        gravity->operationId = *operationId;
        _recordTimer = _clock.startPeriodic(kSamplingPeriod, [this] { _sampleJoints(); });
        _isStartingTeaching = false;
        _isTeaching = true;
        emit changed();
        _showShortSnackBar(QStringLiteral("已进入零重力模式，开始示教录制"));
    } catch (const ArmCommandException &error) {
        // The start stays marked as sent: closing the page still stops and holds the arm.
        if (self && generation == _teachingGeneration) {
            _isStartingTeaching = false;
            emit changed();
            _showShortSnackBar(describeArmCommandError(error.code()));
        }
    }
}

// Adds one point per tick, or nothing when the joint states are incomplete. Points carry no time,
// so a skipped tick leaves no gap: samples at 0 and 100 ms with the one at 50 ms missing become
// neighbours, one replay period apart.
void TrajectoryTeachingScreenState::_sampleJoints()
{
    if (_recordedPoints.size() >= JointTrajectoryDocument::kMaxPoints) {
        return;
    }
    const std::optional<JointPositions> point = sixJointPositions(_container.read(activeJointStatesProvider));
    if (!point) {
        return;
    }
    _recordedPoints.append(*point);
    // Equality holds only on the append that fills the list, so the notice appears once and the
    // timer is dropped at that moment.
    if (_recordedPoints.size() == JointTrajectoryDocument::kMaxPoints) {
        // Beyond this a recording could be neither returned along nor saved; what is there stays usable.
        _recordTimer.reset();
        _showShortSnackBar(
            QStringLiteral("已录满 %1 个轨迹点，录制已停止，请结束示教").arg(JointTrajectoryDocument::kMaxPoints),
            std::chrono::milliseconds(5000));
    }
}

// Also works while a start is still pending, since only a stop already under way is turned away.
// The stop must be confirmed before the ending is chosen, because the return is a commanded motion
// and must not overlap gravity compensation.
QCoro::Task<> TrajectoryTeachingScreenState::stopTeaching()
{
    if (_isStoppingTeaching) {
        co_return;
    }
    const QPointer<ArmCommandCoordinator> coordinator = _activeCoordinator();
    if (!coordinator) {
        co_return;
    }
    const qint64 generation = ++_teachingGeneration;
    // Sampling ends before the first wait, so movement during the stop does not get into the
    // recording.
    _recordTimer.reset();
    _isStoppingTeaching = true;
    emit changed();
    const QPointer<TrajectoryTeachingScreenState> self(this);
    // The page pointer is tested first: _teachingGeneration is a member and may not be read once
    // the page is gone.
    const auto current = [&] { return self && generation == _teachingGeneration; };
    try {
        const SharedFuture<std::optional<ArmOperationStopResult>> stopping =
            _stopGravityOperation(_gravity, coordinator);
        const std::optional<ArmOperationStopResult> stopped = co_await stopping;
        if (!current()) {
            co_return;
        }
        QString notice;
        bool returnAlong = false;
        // After a controller fault neither a return nor a hold is commanded; the owner is merely
        // released. Points recorded until then are kept and offered for saving below.
        if (stopped && stopped->hasOperationError()) {
            if (coordinator) {
                QCoro::Task<bool> released = coordinator->releaseOwner(ArmCommandOwners::trajectoryTeaching());
                co_await released;
            }
            const QString fault =
                stopped->reason() ? describeArmCommandError(*stopped->reason()) : QStringLiteral("控制器操作异常");
            notice = QStringLiteral("示教已结束，机械臂已停止。") + fault + QStringLiteral("，请检查故障后再使能");
        } else if (!_recordedPoints.isEmpty()) {
            notice = QStringLiteral("示教结束，正在沿记录轨迹返回起点");
            returnAlong = true;
        } else {
            QCoro::Task<bool> holding = _restoreHoldCurrentWithCoordinator(coordinator);
            const bool held = co_await holding;
            notice = held ? QStringLiteral("示教结束，已退出零重力模式")
                          : QStringLiteral("示教已结束，机械臂已停止，当前位置保持恢复失败");
        }
        if (!current()) {
            co_return;
        }
        // Cleared before the return starts, because startReplay is awaited through its whole move
        // to the first point and isRecordingBusy would otherwise stay true all that time.
        _isStartingTeaching = false;
        _isStoppingTeaching = false;
        _isTeaching = false;
        emit changed();
        if (returnAlong) {
            _showShortSnackBar(notice);
            // The points are passed by value. startReplay reverses its own copy, so
            // _recordedPoints keeps the recorded order for the save dialog.
            QCoro::Task<> returning = startReplay(_recordedPoints);
            co_await returning;
        } else if (!_recordedPoints.isEmpty()) {
            // Points without a return mean the fault case above, so the save dialog opens at once
            // instead of after the arm has settled.
            _showShortSnackBar(notice);
            _showSaveTrajectoryDialog();
        } else {
            _showShortSnackBar(QStringLiteral("本次示教未记录到任何轨迹点"));
        }
    } catch (const ArmCommandException &error) {
        // Still recording as far as the operator can tell (without samples): pressing again retries the stop.
        if (current()) {
            _isStoppingTeaching = false;
            emit changed();
            _showShortSnackBar(describeArmCommandError(error.code()));
        }
    }
}

// Joins a stop that is still running and starts a new one otherwise. If the page closes while
// stopTeaching is waiting, the cleanup gets the same future and no second cancel is sent. A
// finished stop, failed or not, is never handed out again, which is what makes a retry possible.
SharedFuture<std::optional<ArmOperationStopResult>>
TrajectoryTeachingScreenState::_stopGravityOperation(GravityPtr gravity, QPointer<ArmCommandCoordinator> coordinator)
{
    if (gravity->stop.isValid() && !gravity->stop.isFinished()) {
        return gravity->stop;
    }
    const SharedFuture<std::optional<ArmOperationStopResult>> stop = share(_runGravityStop(gravity, coordinator));
    gravity->stop = stop;
    return stop;
}

// Yields the controller's stop result, or none when there was no known operation to wait for. It
// is static and works only on the shared state, so it can run on after the page has been
// destroyed.
QCoro::Task<std::optional<ArmOperationStopResult>>
TrajectoryTeachingScreenState::_runGravityStop(GravityPtr gravity, QPointer<ArmCommandCoordinator> coordinator)
{
    const QString owner = ArmCommandOwners::trajectoryTeaching();
    if (!gravity->operationId) {
        if (gravity->startSent && coordinator) {
            // The operation never became known: only a stop of whatever the arm does ends it.
            QCoro::Task<> held = coordinator->stopAndHold();
            co_await held;
            gravity->startSent = false;
        }
        co_return std::nullopt;
    }
    const QJsonObject operationId = *gravity->operationId;
    if (!gravity->cancel.isValid() && coordinator) {
        gravity->cancel = share(coordinator->cancelOperation(operationId, owner));
    }
    // A local copy, because gravity->cancel can be replaced during the wait; the handler below
    // clears the member only if it is still this one.
    const SharedFuture<ArmCommandResult> cancel = gravity->cancel;
    try {
        co_await cancel;
    } catch (...) {
        // A cancel that never got through is sent anew by the next attempt.
        if (gravity->cancel.sameAs(cancel)) {
            gravity->cancel = {};
        }
        throw;
    }
    if (!coordinator) {
        throw ArmCommandException(QStringLiteral("arm_not_connected"));
    }
    // An accepted cancel does not yet mean the arm has stopped, hence this second wait. If it
    // throws, the id and the successful cancel both stay, so a retry waits again without
    // cancelling twice.
    QCoro::Task<ArmOperationStopResult> waiting = coordinator->waitForOperationStopped(operationId, owner);
    const ArmOperationStopResult stopped = co_await waiting;
    // Only the operation that was stopped is forgotten; an id stored by a newer recording during
    // the wait is left in place.
    if (gravity->operationId == operationId) {
        gravity->operationId.reset();
        gravity->cancel = {};
        gravity->startSent = false;
    }
    co_return stopped;
}

// Returns true only when enable_hold was answered without an error. The owner is released on
// success and failure alike, and an ArmCommandException becomes a notice and false.
QCoro::Task<bool>
TrajectoryTeachingScreenState::_restoreHoldCurrentWithCoordinator(QPointer<ArmCommandCoordinator> coordinator)
{
    if (!coordinator) {
        co_return false;
    }
    const QPointer<TrajectoryTeachingScreenState> self(this);
    const QString owner = ArmCommandOwners::trajectoryTeaching();
    bool held = false;
    // Kept for later because co_await is not allowed inside a handler, and the owner has to be
    // released before the exception travels on.
    std::exception_ptr unexpected;
    try {
        QCoro::Task<ArmCommandResult> sent = coordinator->send(QJsonObject{{"type", "enable_hold"}}, owner);
        const ArmCommandResult submitted = co_await sent;
        if (coordinator) {
            const SharedFuture<ArmCommandResult> answer = coordinator->observeCommand(submitted);
            co_await answer;
            held = true;
        }
    } catch (const ArmCommandException &error) {
        if (self) {
            _showShortSnackBar(describeArmCommandError(error.code()));
        }
    } catch (...) {
        unexpected = std::current_exception();
    }
    if (coordinator) {
        QCoro::Task<bool> released = coordinator->releaseOwner(owner);
        co_await released;
    }
    if (unexpected) {
        std::rethrow_exception(unexpected);
    }
    co_return held;
}

QCoro::Task<bool> TrajectoryTeachingScreenState::_restoreHoldCurrent()
{
    QCoro::Task<bool> holding = _restoreHoldCurrentWithCoordinator(_activeCoordinator());
    co_return co_await holding;
}

// Everything it needs comes in as arguments, since the page no longer exists while it waits.
QCoro::Task<> TrajectoryTeachingScreenState::_stopGravityBeforeDisposal(GravityPtr gravity,
                                                                        QPointer<ArmCommandCoordinator> coordinator,
                                                                        std::shared_ptr<AppLogService> log)
{
    try {
        const SharedFuture<std::optional<ArmOperationStopResult>> stopping =
            _stopGravityOperation(gravity, coordinator);
        co_await stopping;
    } catch (const ArmCommandException &error) {
        // The owner is kept: the arm may still be weightless, and only its owner may end that.
        if (log) {
            log->warning(kLogCategory, QStringLiteral("离开示教页面时未能结束零重力模式"),
                         {{QStringLiteral("error"), error.code()}});
        }
        co_return;
    }
    if (coordinator) {
        QCoro::Task<bool> released = coordinator->releaseOwner(ArmCommandOwners::trajectoryTeaching());
        co_await released;
    }
}

} // namespace kestrix

/*
 * Drives the arm along a point list and back, and leaves it holding its position. startReplay
 * moves to the first point, _beginReplayLoop starts a timer for one pass, and each tick publishes
 * a point through the pass's ArmTargetSession. _completeReplay reverses the list for the next pass
 * or goes on to _finishReplayAtStart. Normal endings and stops that restore the hold meet in
 * _finishReplayStop, which releases the owner and, after a teaching return, opens the save dialog.
 * Because coroutines of older passes can still be waiting, shared state is changed only after
 * comparing the generation.
 */
#include "kestrix_gui_core/screens/trajectory/trajectory_teaching_screen.h"

#include "kestrix_gui_core/diagnostics/app_log_service.h"
#include "kestrix_gui_core/models/operation_preflight_blocker.h"
#include "kestrix_gui_core/models/trajectory/joint_trajectory_parsing.h"
#include "kestrix_gui_core/services/arm_command_coordinator.h"
#include "kestrix_gui_core/services/arm_command_owners.h"
#include "kestrix_gui_core/services/arm_target_session.h"
#include "kestrix_gui_core/services/arm_command_wire.h"
#include "kestrix_gui_core/utils/guarded_zone.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <QJsonArray>

#include <algorithm>

// Replay: a confirmed move to the first point, then passes of joint targets forth and back, one per
// period, chosen by the time elapsed since the pass began. Every pass start, stop and finish takes a new
// replay generation; a step that finds another one after a wait drops its result.

namespace kestrix {

namespace {

const QString kLogCategory = QStringLiteral("trajectory_teaching");

QJsonArray jointArray(const JointPositions &point)
{
    QJsonArray values;
    for (double value : point) {
        values.append(value);
    }
    return values;
}

QJsonObject jointRequirements(double speed)
{
    return QJsonObject{{"path", "JOINT"}, {"speed_scale", speed}};
}

} // namespace

// Completes when the first pass has been started, not when the replay is over. For a teaching
// return, the exits after the preflight check also see to it that the recording is still offered
// for saving.
QCoro::Task<> TrajectoryTeachingScreenState::startReplay(std::optional<JointTrajectoryPoints> teachingReturn)
{
    if (isReplayBusy()) {
        co_return;
    }
    const bool isTeachingReturn = teachingReturn.has_value();
    std::optional<JointTrajectoryPoints> source = std::move(teachingReturn);
    if (!source) {
        if (const std::optional<JointTrajectoryDocument> selected = _selectedDocument()) {
            source = selected->points;
        }
    }
    const QPointer<ArmCommandCoordinator> coordinator = _activeCoordinator();
    if (!source || !coordinator) {
        OperationPreflightBlocker blocker{QStringLiteral("暂时不能开始重播"),
                                          QStringLiteral("请先选择一条轨迹，再开始重播。"),
                                          QStringLiteral("可以先录制一条轨迹，或从文件中导入轨迹。"), std::nullopt};
        if (source) {
            blocker.message = QStringLiteral("当前还没有连接机械臂，无法发送轨迹重播指令。");
            blocker.hint = QStringLiteral("建议先连接设备，再开始重播。");
            blocker.action = OperationPreflightAction::goConnectionPage;
        }
        startGuarded(showOperationPreflightDialog(_preflight, _container, blocker));
        co_return;
    }
    _coordinator = coordinator;
    const QPointer<TrajectoryTeachingScreenState> self(this);
    JointTrajectoryPoints points;
    std::optional<QString> invalid;
    try {
        points = parseJointTrajectoryPoints(*source);
    } catch (const FormatException &error) {
        invalid = error.message();
    }
    // Handled outside the catch block because this path has to co_await. A teaching return reaches
    // it with gravity compensation ended and no hold commanded yet, so the hold is enabled before
    // the save dialog opens.
    if (invalid) {
        _showShortSnackBar(QStringLiteral("无法自动返回：") + *invalid);
        if (isTeachingReturn) {
            QCoro::Task<bool> holding = _restoreHoldCurrentWithCoordinator(coordinator);
            co_await holding;
            if (self) {
                _showSaveTrajectoryDialog();
            }
        }
        co_return;
    }
    // Clears what an earlier replay left, without a notice or a hold command. It must come before
    // the new state is set, since it drops _replayPoints and all busy flags.
    stopReplay(false, false);
    _isReturning = isTeachingReturn;
    _teachingReturnPending = isTeachingReturn;
    // A return begins at the end of the recording, where the operator let go: points A, B, C are
    // driven as C, B, A.
    if (_isReturning) {
        std::reverse(points.begin(), points.end());
    }
    _replayPoints = points;
    // Read after stopReplay, which raises the counter; a value taken earlier would make this
    // replay look outdated at its first check.
    const qint64 generation = _replayGeneration;
    _isPreparingReplay = true;
    _isReplaying = false;
    emit changed();

    const JointPositions &first = points.first();
    QMap<int, double> goals;
    for (int joint = 1; joint <= int(first.size()); ++joint) {
        goals.insert(joint, first[joint - 1]);
    }
    // The passes stream targets one period apart, so the arm must first reach point 0 by an
    // ordinary move. The goals name the same angles by joint number, which lets the coordinator
    // confirm the arrival from the arm's state.
    const QJsonObject move = ArmCommandWire::moveOnce(QJsonObject{{"type", "JOINT"}, {"q_rad", jointArray(first)}},
                                                      jointRequirements(_replaySpeed));
    const QString owner = ArmCommandOwners::trajectoryTeaching();
    try {
        QCoro::Task<ArmCommandResult> moving =
            coordinator->sendSequenceAndWait({move}, owner,
                                             ArmStateCompletionTarget(goals, std::nullopt, std::nullopt,
                                                                      ArmStateCompletionTarget::kJointMoveTolerances));
        co_await moving;
    } catch (const ArmCommandException &error) {
        if (!self || generation != _replayGeneration) {
            co_return;
        }
        // With the move still running the page stays in the replaying state, so that the stop can end it.
        const bool active = coordinator && coordinator->hasActiveOperation(owner);
        _isPreparingReplay = false;
        _isReplaying = active;
        if (!active) {
            _replayPoints.reset();
        }
        emit changed();
        _showShortSnackBar(describeArmCommandError(error.code()));
        // No stop will follow that could open the save dialog through _finishReplayStop, so it is
        // opened here and the pending mark is cleared.
        if (!active && _teachingReturnPending) {
            _teachingReturnPending = false;
            _isReturning = false;
            emit changed();
            _showSaveTrajectoryDialog();
        }
        co_return;
    }
    // A stop during the move has already raised the generation and taken over the state, so the
    // finished move must not start a pass.
    if (!self || generation != _replayGeneration) {
        co_return;
    }
    _beginReplayLoop(coordinator, isTeachingReturn ? QStringLiteral("沿记录轨迹自动返回起点")
                                                   : QStringLiteral("开始重播轨迹，完成后自动返回起点"));
}

// Starts one pass over _replayPoints in their current order. The arm has to stand at point 0
// already, either from the confirmed move or from the end of the previous pass.
void TrajectoryTeachingScreenState::_beginReplayLoop(QPointer<ArmCommandCoordinator> coordinator,
                                                     const QString &message)
{
    if (!_replayPoints) {
        return;
    }
    _coordinator = coordinator;
    // A single point has been reached by the initial move, so there is nothing to stream. This
    // also guarantees at least two points for the index range in _onReplayTick.
    if (_replayPoints->size() < 2) {
        startGuarded(_finishReplayAtStart(_replayGeneration));
        return;
    }
    // A new generation per pass keeps the publish that completed the previous pass from clearing
    // the in-flight flag of this one.
    const qint64 generation = ++_replayGeneration;
    // Fixed for the whole pass, because the index is computed from it: speed 1.0 gives 50 ms and
    // speed 0.5 gives 100 ms.
    _replayPassPeriod = replayPeriod(_replaySpeed);
    _isPreparingReplay = false;
    _isReplaying = true;
    _replayTickInFlight = false;
    // Each pass streams through a session of its own; one a stop is still cancelling is not reused.
    _replayTargetSession.reset();
    _replayPassStartMicros = _clock.monotonicMicros();
    const quint64 timerId = ++_replayTimerId;
    _replayTimer =
        _clock.startPeriodic(_replayPassPeriod, [this, generation, timerId] { _onReplayTick(generation, timerId); });
    emit changed();
    _showShortSnackBar(message);
}

void TrajectoryTeachingScreenState::_onReplayTick(qint64 generation, quint64 timerId)
{
    // A tick from an older timer is ignored without touching the newer timer; only the current one
    // is dropped when there is nothing left to replay.
    if (!_isReplaying || !_replayPoints || timerId != _replayTimerId) {
        if (timerId == _replayTimerId) {
            _replayTimer.reset();
        }
        return;
    }
    if (_replayTickInFlight) {
        return;
    }
    // Points are chosen by elapsed time, periods missed while the event loop was busy included: a slow
    // publish skips points instead of queueing them, and the arm already stands at point 0.
    const qint64 elapsedPeriods =
        (_clock.monotonicMicros() - _replayPassStartMicros) / (qint64(_replayPassPeriod.count()) * 1000);
    const qsizetype last = _replayPoints->size() - 1;
    // With five points and a 50 ms period, a tick at 160 ms gives 160000 / 50000 = 3, so point 3.
    // At 400 ms the quotient 8 is limited to 4, so the last point is always published even after a
    // long delay. The lower limit keeps an early tick from sending point 0 again.
    const qsizetype index = std::clamp<qsizetype>(elapsedPeriods, 1, last);
    _replayTickInFlight = true;
    startGuarded(_publishReplayPoint(_replayPoints->at(index), index == last, generation));
}

// Sends one target and, for the last point, also waits for the session to complete and then ends
// the pass. _replayTickInFlight stays set throughout, which keeps later ticks from publishing the
// last point again.
QCoro::Task<> TrajectoryTeachingScreenState::_publishReplayPoint(JointPositions point, bool last, qint64 generation)
{
    const QPointer<TrajectoryTeachingScreenState> self(this);
    const auto current = [&] { return self && generation == _replayGeneration; };
    try {
        // The first publish of a pass creates the session and the following ones reuse it, so all
        // targets of a pass belong to one stream.
        if (!_replayTargetSession) {
            if (!_coordinator) {
                throw ArmCommandException(QStringLiteral("arm_not_connected"));
            }
            _replayTargetSession = std::make_shared<ArmTargetSession>(
                _coordinator.data(), ArmCommandOwners::trajectoryTeaching(), jointRequirements(_replaySpeed));
        }
        const std::shared_ptr<ArmTargetSession> session = _replayTargetSession;
        QCoro::Task<> publishing = session->publish(QJsonObject{{"type", "JOINT"}, {"q_rad", jointArray(point)}});
        co_await publishing;
        if (current() && _isReplaying && last) {
            QCoro::Task<> completing = session->waitUntilComplete();
            co_await completing;
            // Checked again after the wait: a stop may have come in meanwhile, and completing
            // would then start a new pass against it.
            if (current() && _isReplaying && session == _replayTargetSession) {
                QCoro::Task<> completed = _completeReplay(session, generation);
                co_await completed;
            }
        }
    } catch (const ArmCommandException &error) {
        if (current()) {
            _showShortSnackBar(describeArmCommandError(error.code()));
            // No further notice, so the error stays visible; the default arguments still cancel
            // the motion and restore the hold.
            stopReplay(false);
        }
    }
    // If the generation has moved on, the flag belongs to a newer pass or was already cleared by
    // the stop, and must be left alone.
    if (current()) {
        _replayTickInFlight = false;
    }
}

// Decides what follows a finished pass. A normal replay of A, B, C turns to C, B, A with
// _isReturning set; when that pass ends, looping turns the list round again, and otherwise the
// replay finishes at A.
QCoro::Task<> TrajectoryTeachingScreenState::_completeReplay(std::shared_ptr<ArmTargetSession> session,
                                                             qint64 generation)
{
    if (generation != _replayGeneration || !_isReplaying || session != _replayTargetSession) {
        co_return;
    }
    _replayTimer.reset();
    _replayTargetSession.reset();
    _replayTickInFlight = false;
    // A teaching return starts with _isReturning set and its pending mark on, so it ends after one
    // pass even when looping is switched on.
    if (!_isReturning || (_loopReplay && !_teachingReturnPending)) {
        // Reversing puts the point the arm now stands at in front, which is what _beginReplayLoop
        // expects, so no new positioning move is needed.
        std::reverse(_replayPoints->begin(), _replayPoints->end());
        _isReturning = !_isReturning;
        if (const QPointer<ArmCommandCoordinator> coordinator = _activeCoordinator()) {
            _beginReplayLoop(coordinator, _isReturning ? QStringLiteral("正向重播完成，正在沿原轨迹返回起点")
                                                       : QStringLiteral("已返回起点，开始下一轮重播"));
        }
        emit changed();
        co_return;
    }
    QCoro::Task<> finishing = _finishReplayAtStart(generation);
    co_await finishing;
}

// Ends a replay whose last target has been reached. There is no motion left to cancel, so it goes
// straight to restoring the hold.
QCoro::Task<> TrajectoryTeachingScreenState::_finishReplayAtStart(qint64 generation)
{
    if (generation != _replayGeneration) {
        co_return;
    }
    // A generation of its own lets a stop pressed while the hold is being restored supersede this
    // finish.
    const qint64 settling = ++_replayGeneration;
    _replayTimer.reset();
    _replayPoints.reset();
    _replayTargetSession.reset();
    _replayTickInFlight = false;
    _isPreparingReplay = false;
    _isReplaying = false;
    _isStoppingReplay = true;
    emit changed();
    QCoro::Task<> stopping = _finishReplayStop(
        settling, _teachingReturnPending ? QStringLiteral("示教结束，已自动返回起点") : QStringLiteral("重播完成"),
        true);
    co_await stopping;
}

// Last step of both a completed and a stopped replay. _teachingReturnPending is read only after
// the wait and survives a stop, so a return broken off halfway still leads to the save dialog.
QCoro::Task<> TrajectoryTeachingScreenState::_finishReplayStop(qint64 generation, QString message, bool showFeedback)
{
    const QPointer<TrajectoryTeachingScreenState> self(this);
    QCoro::Task<bool> holding = _restoreHoldCurrent();
    const bool held = co_await holding;
    if (!self || generation != _replayGeneration) {
        co_return;
    }
    const bool returnPending = _teachingReturnPending;
    _teachingReturnPending = false;
    _isReturning = false;
    _isStoppingReplay = false;
    emit changed();
    // A failed hold has already shown its own error, which a success message would cover.
    if (showFeedback && held) {
        _showShortSnackBar(message);
    }
    if (returnPending && !_recordedPoints.isEmpty()) {
        _showSaveTrajectoryDialog();
    }
}

// Takes effect at once for the page and finishes on the arm in the background. It can be repeated
// while a stop is pending: _isStoppingReplay counts as busy, so a second call takes the same path
// with a new generation.
void TrajectoryTeachingScreenState::stopReplay(bool showFeedback, bool restoreHoldCurrent,
                                               const QString &feedbackMessage)
{
    // Raised first, so every coroutine still waiting for the old replay drops its result.
    ++_replayGeneration;
    _replayTickInFlight = false;
    const bool wasPreparing = _isPreparingReplay;
    const bool wasBusy = isReplayBusy();
    const bool anythingActive = _replayTimer || _replayTargetSession || _replayPoints || wasBusy;
    _replayTimer.reset();
    _replayPoints.reset();
    // The member keeps the session until its cancel has succeeded; after a failed cancel the next
    // stop finds it there and tries again.
    std::shared_ptr<ArmTargetSession> session = _replayTargetSession;
    _isPreparingReplay = false;
    _isReplaying = false;
    _isStoppingReplay = false;
    emit changed();
    if (!anythingActive) {
        return;
    }
    const QString message = wasPreparing ? QStringLiteral("已取消前往起点") : feedbackMessage;
    // Without a hold to restore, or with only leftovers and no busy state, the page need not show
    // a stopping phase, and the message does not wait for the arm.
    if (!restoreHoldCurrent || !wasBusy) {
        startGuarded(_cancelSessionInBackground(this, _activeCoordinator(), std::move(session), restoreHoldCurrent));
        if (showFeedback) {
            _showShortSnackBar(message);
        }
        return;
    }
    _isStoppingReplay = true;
    emit changed();
    startGuarded(_cancelReplayMotionAndSettle(message, std::move(session), showFeedback, _replayGeneration));
}

// Static with a guarded page pointer, as the page may close during the cancel. The owner is
// released or the hold restored only after the cancel, so the session does not outlive its
// ownership.
QCoro::Task<> TrajectoryTeachingScreenState::_cancelSessionInBackground(QPointer<TrajectoryTeachingScreenState> page,
                                                                        QPointer<ArmCommandCoordinator> coordinator,
                                                                        std::shared_ptr<ArmTargetSession> session,
                                                                        bool restoreHold)
{
    try {
        if (session) {
            QCoro::Task<> cancelled = session->cancel();
            co_await cancelled;
            // A replay started in the meantime may have put its own session here, and that one
            // must stay.
            if (page && page->_replayTargetSession == session) {
                page->_replayTargetSession.reset();
            }
        }
        if (!restoreHold || !page) {
            if (coordinator) {
                QCoro::Task<bool> released = coordinator->releaseOwner(ArmCommandOwners::trajectoryTeaching());
                co_await released;
            }
        } else {
            QCoro::Task<bool> holding = page->_restoreHoldCurrent();
            co_await holding;
        }
    } catch (const ArmCommandException &) {
        // What an earlier replay left is cleared on a best-effort basis; the next command reports anew.
    }
}

// Ends both kinds of replay motion, the initial move and the streamed targets, before any hold is
// commanded. The stopping state is left only through _finishReplayStop, or by a newer stop.
QCoro::Task<> TrajectoryTeachingScreenState::_cancelReplayMotionAndSettle(QString message,
                                                                          std::shared_ptr<ArmTargetSession> session,
                                                                          bool showFeedback, qint64 generation)
{
    const QPointer<TrajectoryTeachingScreenState> self(this);
    const QPointer<ArmCommandCoordinator> coordinator = _activeCoordinator();
    try {
        // Started before the wait below, so cancelling the stream is not delayed by cancelling the
        // operation. Without a session, as during the initial move, a finished future stands in.
        const SharedFuture<> sessionCancel = session ? share(session->cancel()) : SharedFuture<>::ready();
        if (coordinator) {
            const SharedFuture<bool> cancelled =
                coordinator->cancelActiveOperation(ArmCommandOwners::trajectoryTeaching());
            co_await cancelled;
        }
        co_await sessionCancel;
    } catch (const ArmCommandException &error) {
        // The page stays in the stopping state; pressing the button again repeats the stop.
        if (self && generation == _replayGeneration) {
            _showShortSnackBar(describeArmCommandError(error.code()));
        }
        co_return;
    }
    if (!self || generation != _replayGeneration) {
        co_return;
    }
    if (_replayTargetSession == session) {
        _replayTargetSession.reset();
    }
    QCoro::Task<> settling = _finishReplayStop(generation, message, showFeedback);
    co_await settling;
}

// The stop for a page that has been destroyed: same order of cancels and hold, but errors go to
// the log because no page can show them.
QCoro::Task<> TrajectoryTeachingScreenState::_stopReplayAfterDisposal(QPointer<ArmCommandCoordinator> coordinator,
                                                                      std::shared_ptr<ArmTargetSession> session,
                                                                      std::shared_ptr<AppLogService> log)
{
    const QString owner = ArmCommandOwners::trajectoryTeaching();
    try {
        const SharedFuture<> sessionCancel = session ? share(session->cancel()) : SharedFuture<>::ready();
        if (coordinator) {
            const SharedFuture<bool> cancelled = coordinator->cancelActiveOperation(owner);
            co_await cancelled;
        }
        co_await sessionCancel;
        // The hold is requested only when both cancels have succeeded; if one throws, this step is
        // skipped.
        if (coordinator) {
            QCoro::Task<ArmCommandResult> sent = coordinator->send(QJsonObject{{"type", "enable_hold"}}, owner);
            const ArmCommandResult submitted = co_await sent;
            if (coordinator) {
                const SharedFuture<ArmCommandResult> answer = coordinator->observeCommand(submitted);
                co_await answer;
            }
        }
    } catch (const ArmCommandException &error) {
        if (log) {
            log->warning(kLogCategory, QStringLiteral("离开示教页面时未能停止重播并保持当前位置"),
                         {{QStringLiteral("error"), error.code()}});
        }
    }
    // Reached after a logged failure too, so the owner does not stay taken by a page that no
    // longer exists.
    if (coordinator) {
        QCoro::Task<bool> released = coordinator->releaseOwner(owner);
        co_await released;
    }
}

} // namespace kestrix

// Stopping an arm with ArmCommandCoordinator: the input fence, stopping by cancelling the running
// operations and proving the stop from state frames, holding, parking, switching the tool and the
// motors off, and reserving the controller for maintenance. Nothing here counts as done until a
// fresh, complete state frame of the current session shows it.

#include "kestrix_gui_core/services/arm_command_coordinator.h"

#include "kestrix_gui_core/models/arm_command_validation.h"
#include "kestrix_gui_core/models/error_text.h"
#include "kestrix_gui_core/services/arm_command_owners.h"
#include "kestrix_gui_core/services/arm_command_wire.h"
#include "kestrix_gui_core/services/arm_stop_evidence.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QTimer>

namespace kestrix {

using ArmCommandWire::failure;

namespace {

// Any other text, including an empty or unknown state, counts as not finished, so
// _cancelOperationsForStop still sends a cancel for it.
bool isTerminalState(const QString &state)
{
    return state == QLatin1String("SUCCEEDED") || state == QLatin1String("CANCELED") ||
           state == QLatin1String("FAILED") || state == QLatin1String("INTERRUPTED");
}

// An exception_ptr can be inspected only by rethrowing it. The pointer must not be null; an
// exception of another type simply does not match.
bool hasCode(const std::exception_ptr &error, const QString &code)
{
    try {
        std::rethrow_exception(error);
    } catch (const ArmCommandException &exception) {
        return exception.code() == code;
    } catch (...) {
        return false;
    }
}

// Turns a shared deadline into the limit for the next wait. With a budget of 3000 ms of which 1200
// are used, the wait gets 1800; once the deadline has passed it gets 0, never a negative limit.
std::chrono::milliseconds remainingOf(const QDeadlineTimer &budget)
{
    return std::chrono::milliseconds(std::max<qint64>(0, budget.remainingTime()));
}

QStringList completionKeys(const QList<QJsonObject> &operations)
{
    QStringList keys;
    for (const QJsonObject &operationId : operations) {
        keys.append(ArmCommandWire::completionKey(operationId));
    }
    return keys;
}

// Operations are matched by completion key and not by comparing the whole JSON object. Given
// operations A and B and the key of A, the result is B alone, in the original order.
QList<QJsonObject> operationsOutside(const QList<QJsonObject> &operations, const QStringList &keys)
{
    QList<QJsonObject> outside;
    for (const QJsonObject &operationId : operations) {
        if (!keys.contains(ArmCommandWire::completionKey(operationId))) {
            outside.append(operationId);
        }
    }
    return outside;
}

} // namespace

// Raises the fence and gives it a new generation number. Whoever raised it compares that number
// later to learn whether the fence is still its own before lowering it. Nothing is sent to the arm
// here.
void ArmCommandCoordinator::_fenceShutdownInputs()
{
    _quiescing = true;
    // A late release left over from an earlier failed disable would otherwise lower the new fence,
    // and an old confirmation would pass for the result of this stop.
    _shutdownStateSeq.reset();
    _disableConfirmed = false;
    ++_inputFenceGeneration;
    // Every page's queued and waiting work ends with "motion_command_cancelled".
    for (auto owner = _ownerGenerations.begin(); owner != _ownerGenerations.end(); ++owner) {
        ++owner.value();
    }
    // The operation is only marked here; it is dropped in _forgetOperationsAfterStop once the stop
    // is proven.
    if (_terminalOperation) {
        _terminalOperation->cancelRequested = true;
    }
    _recordShutdown(QStringLiteral("input_fenced"));
}

// Gives true if the work queued at the time of the call finishes within the limit, and false if
// the timer wins. Work queued later is not waited for, because the tail is copied at the start.
QCoro::Task<bool> ArmCommandCoordinator::_awaitSerialTail(std::chrono::milliseconds limit)
{
    const SharedFuture<> tail = _serialTail;
    if (tail.isFinished()) {
        co_return true;
    }
    const SharedPromise<bool> settled;
    // The callback holds its own copy of the promise, so a tail that finishes after the timeout
    // touches nothing in this coroutine's destroyed frame.
    tail.onFinished([settled] { settled.complete(true); });
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [settled] { settled.complete(false); });
    timer.start(limit);
    const SharedFuture<bool> outcome = settled.future();
    co_return co_await outcome;
}

// Drains the queue, takes a fresh frame, cancels what is known to be running, then waits for a
// frame that proves the stop. The limit applies separately to the queue, the first frame and the
// final proof, and cancelling has waits of its own, so the whole stop can last longer than one
// limit.
QCoro::Task<QJsonObject> ArmCommandCoordinator::_stopAndConfirm()
{
    const QPointer<ArmCommandCoordinator> self(this);
    // Taken before the first suspension, so a restart during any later step is noticed.
    const qint64 epoch = _runtimeEpoch;
    const std::chrono::milliseconds limit = _timings.shutdownFeedbackLimit;
    // Everything queued before the stop is written first, so no older target lands after it.
    QCoro::Task<bool> drained = _awaitSerialTail(limit);
    const bool queueSettled = co_await drained;
    if (!self) {
        throw failure(QStringLiteral("coordinator_disposed"));
    }
    if (!queueSettled) {
        throw failure(QStringLiteral("shutdown_feedback_unconfirmed"));
    }
    // The predicate accepts everything, but _waitForShutdownState still demands a valid frame of
    // the current runtime. The list of running operations is thus built from fresh feedback and
    // not from the last stored frame.
    QCoro::Task<QJsonObject> firstFrame =
        _waitForShutdownState([](const QJsonObject &) { return true; }, _latestStateSeq(), epoch, limit);
    const QJsonObject current = co_await firstFrame;
    if (!self) {
        throw failure(QStringLiteral("coordinator_disposed"));
    }
    if (_maintenanceSession) {
        _checkShutdownContinuity(epoch);
        ArmStopEvidence::maintenanceIdle(current);
    }
    const QList<QJsonObject> collected = _operationsToStop(current);
    // Remembers which operations have been dealt with, including those that turn out to be
    // finished already, so none is cancelled twice.
    QStringList handled = completionKeys(collected);
    QCoro::Task<> cancelling = _cancelOperationsForStop(collected, epoch);
    co_await cancelling;
    if (!self) {
        throw failure(QStringLiteral("coordinator_disposed"));
    }
    const bool maintenance = _maintenanceSession != nullptr;
    // Started once the first round of cancels is over and shared by all passes of the loop, so
    // operations that keep appearing cannot extend the wait pass by pass.
    const QDeadlineTimer budget(limit);
    QJsonObject stopped;
    for (;;) {
        // A motion written just before the fence can start after the first frame was taken, so no
        // list above names it: a frame showing it running gets it cancelled too instead of waiting
        // for it to end by itself.
        QCoro::Task<QJsonObject> proving = _waitForShutdownState(
            [maintenance, handled](const QJsonObject &state) {
                // Maintenance waits for an idle controller only; operations that appear meanwhile
                // are not cancelled from this loop.
                if (maintenance) {
                    return ArmStopEvidence::maintenanceIdle(state);
                }
                return ArmStopEvidence::stopConfirmed(state) ||
                       !operationsOutside(ArmStopEvidence::activeOperations(state), handled).isEmpty();
            },
            _latestStateSeq(), epoch, remainingOf(budget));
        stopped = co_await proving;
        if (!self) {
            throw failure(QStringLiteral("coordinator_disposed"));
        }
        if (maintenance || ArmStopEvidence::stopConfirmed(stopped)) {
            break;
        }
        const QList<QJsonObject> started = operationsOutside(ArmStopEvidence::activeOperations(stopped), handled);
        handled += completionKeys(started);
        QCoro::Task<> cancellingStarted = _cancelOperationsForStop(started, epoch);
        co_await cancellingStarted;
        if (!self) {
            throw failure(QStringLiteral("coordinator_disposed"));
        }
    }
    _recordShutdown(QStringLiteral("stop_confirmed"), stopped);
    _checkShutdownContinuity(epoch);
    co_return stopped;
}

// Works in two rounds: every cancel is sent first, and only then are the endings awaited. A slow
// operation on one channel therefore does not delay the cancel for the other.
QCoro::Task<> ArmCommandCoordinator::_cancelOperationsForStop(QList<QJsonObject> operations, qint64 epoch)
{
    const QPointer<ArmCommandCoordinator> self(this);
    QList<QJsonObject> cancelled;
    for (const QJsonObject &operationId : std::as_const(operations)) {
        _checkShutdownContinuity(epoch);
        QCoro::Task<QJsonObject> reading = _shutdownOperationSnapshot(operationId);
        const QJsonObject snapshot = co_await reading;
        if (!self) {
            throw failure(QStringLiteral("coordinator_disposed"));
        }
        // The controller is asked before cancelling, because an operation may have ended since it
        // was listed. A finished one needs neither a cancel nor a wait.
        if (isTerminalState(snapshot.value(QLatin1String("state")).toString())) {
            continue;
        }
        const QString owner = ArmCommandOwners::shutdown();
        const QJsonObject cancel{{QStringLiteral("type"), QStringLiteral("cancel_operation")},
                                 {QStringLiteral("operation_id"), operationId}};
        const qint64 revision = ++_feedbackRevision;
        QCoro::Task<ArmCommandResult> sending =
            _sendImpl(true, ArmWireCommand{cancel, {}}, revision, owner, _ownerGeneration(owner), epoch, false);
        co_await sending;
        if (!self) {
            throw failure(QStringLiteral("coordinator_disposed"));
        }
        _checkShutdownContinuity(epoch);
        cancelled.append(operationId);
    }
    for (const QJsonObject &operationId : std::as_const(cancelled)) {
        // During a stop it does not matter how the operation ended: cancelled and failed are
        // accepted like success, as long as the stop itself is confirmed.
        OperationWait wait;
        wait.limit = _timings.operationWaitLimit;
        wait.acceptCanceled = true;
        wait.acceptTerminalFailure = true;
        wait.requireStopConfirmed = true;
        QCoro::Task<ArmOperationStopResult> stopping = _waitForOperation(operationId, std::move(wait));
        co_await stopping;
        if (!self) {
            throw failure(QStringLiteral("coordinator_disposed"));
        }
        _checkShutdownContinuity(epoch);
    }
}

// Joins two sources, because each can miss something: the tracker knows operations that a frame
// may not show yet, and the frame can show operations that the tracker does not hold. One found in
// both is kept once.
QList<QJsonObject> ArmCommandCoordinator::_operationsToStop(const QJsonObject &state) const
{
    QList<QJsonObject> operations;
    for (const char *channel : {"arm", "end_effector"}) {
        const auto tracked = _operations.running().constFind(QLatin1String(channel));
        if (tracked == _operations.running().constEnd()) {
            continue;
        }
        // The controller already reported this one finished: nothing to query or cancel.
        if (_activeSession && _operations.isReportedFinished(ArmOperationTracker::finishedKey(
                                  tracked->value(QLatin1String("runtime_id")).toString(), _activeSession->sessionId,
                                  *tracked))) {
            continue;
        }
        operations.append(*tracked);
    }
    operations += ArmStopEvidence::activeOperations(state);
    return ArmStopEvidence::distinctOperations(operations);
}

// Throws when the controller does not know the operation, so a stop fails instead of taking a
// missing record for a finished operation.
QCoro::Task<QJsonObject> ArmCommandCoordinator::_shutdownOperationSnapshot(QJsonObject operationId)
{
    const QString runtimeId = _effectiveRuntimeId();
    const QString requestId = ArmRequestChannel::nextRequestId();
    // The ids are captured by value, so the frame carries the same runtime and request ids that
    // the reply is checked against, even if the effective runtime changes during the wait. The
    // query number is drawn only when the frame is written.
    QCoro::Task<QJsonObject> request = _request(requestId, [=, this] {
        return _requests.write(
            ArmCommandWire::operationQueryFrame(runtimeId, requestId, _requests.nextQuerySeq(), operationId));
    });
    const QJsonObject reply = co_await request;
    if (reply.value(QLatin1String("runtime_id")).toString() != runtimeId ||
        reply.value(QLatin1String("request_id")).toString() != requestId) {
        throw failure(QStringLiteral("invalid_command_result_identity"));
    }
    const QJsonValue snapshot = reply.value(QLatin1String("snapshot"));
    if (!snapshot.isObject() ||
        snapshot.toObject().value(QLatin1String("knowledge")).toString() != QLatin1String("KNOWN")) {
        throw failure(QStringLiteral("operation_id_unknown"));
    }
    co_return snapshot.toObject();
}

// Gives true if the stopped arm has all joints enabled and can be parked, and false if all are
// disabled. On success and on failure alike the fence stays up; lowering it is left to the caller.
QCoro::Task<bool> ArmCommandCoordinator::stopForParking()
{
    const QPointer<ArmCommandCoordinator> self(this);
    _fenceShutdownInputs();
    QCoro::Task<QJsonObject> stopping = _stopAndConfirm();
    const QJsonObject state = co_await stopping;
    if (!self) {
        throw failure(QStringLiteral("coordinator_disposed"));
    }
    const bool allDisabled = ArmStopEvidence::allJointsDisabled(state);
    bool allEnabled = true;
    for (const QJsonValue &joint : state.value(QLatin1String("joints")).toArray()) {
        // A missing or non-boolean enable value counts as not enabled. With five joints enabled
        // and one not, allEnabled is false while the arm is not fully disabled either, so the
        // mixed case below throws.
        allEnabled = allEnabled && joint.toObject().value(QLatin1String("enable")) == QJsonValue(true);
    }
    if (!allEnabled && !allDisabled) {
        // A half-enabled arm can neither be parked as it is nor be called disabled.
        throw failure(QStringLiteral("shutdown_feedback_unconfirmed"));
    }
    _forgetOperationsAfterStop();
    co_return allEnabled;
}

// Stops the arm and then lets input in again, with the motors left as they are. If the stop fails,
// the exception leaves before the fence is lowered, so input stays blocked.
QCoro::Task<> ArmCommandCoordinator::stopAndHold()
{
    // A fence that is already up belongs to another stop, and a hold that went ahead would lower
    // it at the end.
    if (_quiescing) {
        throw failure(QStringLiteral("arm_quiescing"));
    }
    const QPointer<ArmCommandCoordinator> self(this);
    QCoro::Task<bool> stopping = stopForParking();
    // Read after the task is created, because a QCoro task runs at once up to its first suspension
    // and has already raised the fence. If the generation was 4 before, it is 5 here; reading it a
    // line earlier would give 4, and the comparison below would never match.
    const qint64 fence = _inputFenceGeneration;
    co_await stopping;
    if (self && _inputFenceGeneration == fence) {
        _quiescing = false;
    }
}

// Only one disable runs at a time. A second caller joins the running one and receives the same
// outcome, including its exception.
QCoro::Task<> ArmCommandCoordinator::stopAndDisable(bool keepQuiesced)
{
    if (_shutdownInFlight.isValid()) {
        // A request to keep the fence up wins over one to let the arm go.
        _keepQuiesced = _keepQuiesced || keepQuiesced;
        const SharedFuture<> running = _shutdownInFlight;
        co_await running;
        co_return;
    }
    _keepQuiesced = keepQuiesced;
    _fenceShutdownInputs();
    const SharedFuture<> running = share(_runStopAndDisable(_inputFenceGeneration));
    // A run that ends without suspending has already cleared _shutdownInFlight. Storing its future
    // afterwards would leave a finished one there, and later calls would join it instead of
    // disabling the arm.
    if (!running.isFinished()) {
        _shutdownInFlight = running;
    }
    co_await running;
}

// Wraps _stopAndDisable with the work that follows either result: clearing the shared future,
// settling the fence, arming the late release and reporting the failure. Its argument is the
// generation of the fence raised for this run.
QCoro::Task<> ArmCommandCoordinator::_runStopAndDisable(qint64 fence)
{
    const QPointer<ArmCommandCoordinator> self(this);
    std::exception_ptr error;
    try {
        QCoro::Task<> disabling = _stopAndDisable();
        co_await disabling;
    } catch (...) {
        error = std::current_exception();
    }
    // The coordinator is gone, so no member may be touched; only the outcome is passed on.
    if (!self) {
        if (error) {
            std::rethrow_exception(error);
        }
        co_return;
    }
    // Cleared before the failure callback runs, so a new disable started from there is a run of
    // its own and does not join this failed one. _applyLateRelease also refuses to act while the
    // future is set.
    _shutdownInFlight = {};
    // A fence raised meanwhile (parking, a hold, a maintenance reservation) belongs to someone else:
    // this disable must neither lower it nor arm a release that would.
    const bool ownFence = _inputFenceGeneration == fence;
    if (!error) {
        if (ownFence) {
            _disableConfirmed = true;
            // Read at the end and not at the start, because a caller who joined in between may
            // have asked to keep the fence up.
            if (!_keepQuiesced) {
                _quiescing = false;
            }
        }
        co_return;
    }
    // Only missing feedback leaves the chance that the arm still becomes disabled. Other errors,
    // such as a restart or lost ownership, arm no release.
    if (ownFence && !_keepQuiesced && hasCode(error, QStringLiteral("shutdown_feedback_unconfirmed"))) {
        // The controller may still report the disable later; such a frame then releases the arm.
        if (_latestState) {
            // The release counts from the newest frame known at the time of failure, so frames
            // already seen are not the ones it waits for.
            _shutdownStateSeq = _latestStateSeq();
        } else {
            _shutdownStateSeq.reset();
        }
    }
    _recordShutdown(QStringLiteral("failed"), std::nullopt, errorText(error, ErrorTextForm::armCommandCode));
    // The callback takes an ArmCommandException, so other exception types are first turned into
    // one from their text. The original error is still rethrown below for those awaiting the run.
    if (_onFailure) {
        try {
            std::rethrow_exception(error);
        } catch (const ArmCommandException &exception) {
            _onFailure(exception);
        } catch (...) {
            _onFailure(ArmCommandException(errorText(error, ErrorTextForm::armCommandCode)));
        }
    }
    std::rethrow_exception(error);
}

// Stops the motion first, then switches off an active tool, then the motors, and returns only when
// a frame shows the arm disabled. An accepted disable command alone is not enough.
QCoro::Task<> ArmCommandCoordinator::_stopAndDisable()
{
    const QPointer<ArmCommandCoordinator> self(this);
    const qint64 epoch = _runtimeEpoch;
    const QString owner = ArmCommandOwners::shutdown();
    QCoro::Task<QJsonObject> stopping = _stopAndConfirm();
    co_await stopping;
    if (!self) {
        throw failure(QStringLiteral("coordinator_disposed"));
    }
    _checkShutdownContinuity(epoch);
    // Read after the stop, so it reflects the newest frame. Without a frame the object is empty
    // and no tool command is sent.
    const QJsonObject tool =
        _latestState ? _latestState->value(QLatin1String("end_effector")).toObject() : QJsonObject();
    // A can_id of 0 means the tool is skipped, but one that cannot be read compares unequal to 0
    // and does not rule the tool out. A gripper with can_id 8 and enable true is switched off;
    // with enable false or missing it is left alone.
    const bool toolOn = !tool.isEmpty() && ArmCommandWire::integer(tool.value(QLatin1String("can_id"))) != 0 &&
                        tool.value(QLatin1String("type")).toString() != QLatin1String("none") &&
                        tool.value(QLatin1String("enable")) == QJsonValue(true);
    if (toolOn) {
        // Any enabled tool that is not a screwdriver gets the gripper command.
        const bool screwdriver = tool.value(QLatin1String("type")).toString() == QLatin1String("screwdriver");
        const QJsonObject off = screwdriver
                                    ? QJsonObject{{QStringLiteral("type"), QStringLiteral("set_screwdriver")},
                                                  {QStringLiteral("target_vel"), 0.0},
                                                  {QStringLiteral("enable"), false}}
                                    : QJsonObject{{QStringLiteral("type"), QStringLiteral("set_gripper_torque")},
                                                  {QStringLiteral("target_tau"), 0.0},
                                                  {QStringLiteral("enable"), false}};
        const qint64 revision = ++_feedbackRevision;
        QCoro::Task<ArmCommandResult> switchingOff =
            _sendImpl(true, ArmWireCommand{off, {}}, revision, owner, _ownerGeneration(owner), epoch, false);
        co_await switchingOff;
        if (!self) {
            throw failure(QStringLiteral("coordinator_disposed"));
        }
        _checkShutdownContinuity(epoch);
    }
    const qint64 revision = ++_feedbackRevision;
    QCoro::Task<ArmCommandResult> disabling =
        _sendImpl(true, ArmWireCommand{QJsonObject{{QStringLiteral("type"), QStringLiteral("disable")}}, {}}, revision,
                  owner, _ownerGeneration(owner), epoch, false);
    co_await disabling;
    if (!self) {
        throw failure(QStringLiteral("coordinator_disposed"));
    }
    _checkShutdownContinuity(epoch);
    // The starting sequence number is taken after the disable was sent, so the proof is sought
    // from that point on and not from the frames of the stop.
    QCoro::Task<QJsonObject> proving = _waitForShutdownState(&ArmStopEvidence::disabled,
                                                             _latestStateSeq(), epoch, _timings.shutdownFeedbackLimit);
    const QJsonObject disabled = co_await proving;
    if (!self) {
        throw failure(QStringLiteral("coordinator_disposed"));
    }
    // The proof counts only for the runtime and the session it was asked of.
    _checkShutdownContinuity(epoch);
    _recordShutdown(QStringLiteral("disabled_confirmed"), disabled);
    _forgetOperationsAfterStop();
}

// Sends one last motion and keeps the fence up afterwards, whether the motion succeeds or fails.
// The limit is used only for commands that need terminal completion; others return with the result
// of the send.
QCoro::Task<ArmCommandResult> ArmCommandCoordinator::parkAndQuiesce(QJsonObject command,
                                                                    std::chrono::milliseconds limit)
{
    ArmWireCommand frozen = ArmCommandWire::fromCallerCommand(std::move(command));
    // Validation and the busy test come before the fence is raised, so a refused command leaves
    // the coordinator open to input.
    if (const auto code = validateArmCommand(frozen.command)) {
        throw failure(*code);
    }
    if (_terminalOperation) {
        throw failure(QStringLiteral("motion_busy"));
    }
    _freezeDiscreteTarget(frozen);
    // Parking is the last motion of this link: no other input may follow it, a running hold may not
    // lower this fence, and an earlier failed disable may not release it.
    _quiescing = true;
    ++_inputFenceGeneration;
    _shutdownStateSeq.reset();
    const QPointer<ArmCommandCoordinator> self(this);
    const QString owner = ArmCommandOwners::disconnect();
    const qint64 generation = _ownerGeneration(owner);
    const qint64 epoch = _runtimeEpoch;
    // Owner generation, runtime epoch and revision are fixed before the first suspension, so the
    // send is tied to the moment the fence went up.
    const qint64 revision = ++_feedbackRevision;
    std::exception_ptr error;
    try {
        if (ArmCommandWire::requiresTerminalCompletion(frozen.type())) {
            QCoro::Task<ArmCommandResult> parking =
                _sendTerminalCommand(true, std::move(frozen), limit, revision, owner, generation, epoch);
            co_return co_await parking;
        }
        QCoro::Task<ArmCommandResult> sending =
            _sendImpl(true, std::move(frozen), revision, owner, generation, epoch, false, true);
        co_return co_await sending;
    } catch (...) {
        error = std::current_exception();
    }
    // _rethrowCommandError is a member function, so it may be used only while the coordinator
    // exists; otherwise the error is passed on unchanged.
    if (!self) {
        std::rethrow_exception(error);
    }
    _rethrowCommandError(error, revision);
}

// Takes the controller over for maintenance: input is fenced, the queue drained, idleness proven,
// a session ensured and idleness proven again. A failure at any step leaves the fence up.
QCoro::Task<> ArmCommandCoordinator::reserveForMaintenance()
{
    const QDeadlineTimer budget(_timings.shutdownFeedbackLimit);
    if (_disposed) {
        throw failure(QStringLiteral("coordinator_disposed"));
    }
    // Reserving again is allowed while the earlier maintenance session is still the active one on
    // a working link.
    if (_maintenanceSession && (_transportLost || _maintenanceSession != _activeSession)) {
        throw failure(QStringLiteral("maintenance_ownership_lost"));
    }
    _quiescing = true;
    ++_inputFenceGeneration;
    // A late release armed by an earlier failed disable would otherwise lower this fence on the next
    // disabled frame, before the maintenance session exists to stop it.
    _shutdownStateSeq.reset();
    const QPointer<ArmCommandCoordinator> self(this);
    const qint64 epoch = _runtimeEpoch;
    // The steps share one deadline, and an expired one throws here instead of starting another
    // wait with no time left. Only the queue and the two idle proofs draw on it; ensuring the
    // session has no limit from this budget.
    const auto remaining = [&budget] {
        if (budget.hasExpired()) {
            throw failure(QStringLiteral("maintenance_feedback_unconfirmed"));
        }
        return remainingOf(budget);
    };
    QCoro::Task<bool> drained = _awaitSerialTail(remaining());
    const bool queueSettled = co_await drained;
    if (!self) {
        throw failure(QStringLiteral("coordinator_disposed"));
    }
    if (!queueSettled) {
        throw failure(QStringLiteral("command_queue_timeout"));
    }
    QCoro::Task<QJsonObject> idleBefore =
        _waitForShutdownState(&ArmStopEvidence::maintenanceIdle, _latestStateSeq(), epoch, remaining());
    co_await idleBefore;
    if (!self) {
        throw failure(QStringLiteral("coordinator_disposed"));
    }
    _checkShutdownContinuity(epoch);
    // An open session is reused even if it was opened for another owner; this owner name is used
    // only if a new one has to be opened.
    QCoro::Task<SessionPtr> ensuring = _ensureSession(ArmCommandOwners::otaMaintenance());
    const SessionPtr session = co_await ensuring;
    if (!self) {
        throw failure(QStringLiteral("coordinator_disposed"));
    }
    // Stored before the check that follows, so from here on the continuity test also covers losing
    // this session or its link.
    _maintenanceSession = session;
    _checkShutdownContinuity(epoch);
    // The first proof is older than the session, and something may have started while it was being
    // opened. Only an idle frame from after that point completes the reservation.
    QCoro::Task<QJsonObject> idleAfter =
        _waitForShutdownState(&ArmStopEvidence::maintenanceIdle, _latestStateSeq(), epoch, remaining());
    co_await idleAfter;
    if (!self) {
        throw failure(QStringLiteral("coordinator_disposed"));
    }
    _checkShutdownContinuity(epoch);
}

// Needs both a reservation and an earlier confirmed disable, and then still asks for new feedback,
// because the stored flag says only what was true when that disable ended.
QCoro::Task<> ArmCommandCoordinator::confirmMaintenanceDisabled()
{
    if (!_maintenanceSession || !_disableConfirmed) {
        throw failure(QStringLiteral("maintenance_disable_unconfirmed"));
    }
    const qint64 epoch = _runtimeEpoch;
    _checkShutdownContinuity(epoch);
    const QPointer<ArmCommandCoordinator> self(this);
    QCoro::Task<QJsonObject> proving = _waitForShutdownState(
        [](const QJsonObject &state) {
            // One and the same frame must show both, since idle in one frame and disabled in
            // another would not prove that they held together.
            return ArmStopEvidence::maintenanceIdle(state) && ArmStopEvidence::disabled(state);
        },
        _latestStateSeq(), epoch, _timings.shutdownFeedbackLimit);
    co_await proving;
    if (!self) {
        throw failure(QStringLiteral("coordinator_disposed"));
    }
    _checkShutdownContinuity(epoch);
}

} // namespace kestrix

// Operation completion and cancellation of ArmCommandCoordinator: polling an operation's snapshot
// until it is terminal (and its stop confirmed), the terminal command path, and cancelling.

#include "kestrix_gui_core/services/arm_command_coordinator.h"

#include "kestrix_gui_core/services/arm_command_owners.h"
#include "kestrix_gui_core/services/arm_command_wire.h"
#include "kestrix_gui_core/utils/precise_sleep.h"

#include <QDeadlineTimer>

namespace kestrix {

using ArmCommandWire::failure;

namespace {

// An empty reason is treated like a missing one. A snapshot without a state yields an empty state
// text, which matches no outcome in _waitForOperation, so the poll goes on.
ArmOperationStopResult stopResultOf(const QJsonObject &snapshot)
{
    const QJsonValue reason = snapshot.value(QLatin1String("result")).toObject().value(QLatin1String("reason"));
    std::optional<QString> reasonText;
    if (reason.isString() && !reason.toString().isEmpty()) {
        reasonText = reason.toString();
    }
    return ArmOperationStopResult(snapshot.value(QLatin1String("state")).toString(), reasonText);
}

// A missing execution object or stop_state reads as an empty string and so counts as not
// confirmed.
bool isStopConfirmed(const QJsonObject &snapshot)
{
    return snapshot.value(QLatin1String("execution")).toObject().value(QLatin1String("stop_state")).toString() ==
           QLatin1String("CONFIRMED");
}

// Keeps a completion binding at the back of the eviction order while a wait relies on it.
struct BindingWaiter {
    // Takes over a count the caller has already raised: the constructor adds nothing, and the
    // destructor lowers it once, also when an exception ends the wait.
    explicit BindingWaiter(std::shared_ptr<int> count) : waiters(std::move(count)) {}
    ~BindingWaiter() { --*waiters; }
    // A copy would lower the count a second time for a single raise.
    BindingWaiter(const BindingWaiter &) = delete;
    BindingWaiter &operator=(const BindingWaiter &) = delete;
    std::shared_ptr<int> waiters;
};

} // namespace

// Queries the controller in a loop and judges each snapshot. It returns once the state is accepted
// and, where required, the stop is confirmed; a final state that is not accepted leaves the loop
// and becomes an exception. SUCCEEDED with an unconfirmed stop, for example, is polled again if
// the stop is required, while CANCELED that nobody asked for throws motion_operation_canceled.
QCoro::Task<ArmOperationStopResult> ArmCommandCoordinator::_waitForOperation(QJsonObject operationId,
                                                                             OperationWait wait)
{
    // The coordinator can be destroyed while this coroutine is suspended. After a co_await, self
    // must be tested before a member or validateOwner, which captures the coordinator, is used.
    const QPointer<ArmCommandCoordinator> self(this);
    if (!ArmCommandWire::isValidOperationId(operationId)) {
        throw failure(QStringLiteral("operation_id_unknown"));
    }
    const QString runtimeId = _effectiveRuntimeId();
    if (runtimeId.isEmpty()) {
        throw failure(QStringLiteral("runtime_id_unknown"));
    }
    // Without a limit the loop runs until the operation ends or a check throws. The limit is
    // tested at the start of a round, so a reply that arrives after it has passed is still judged.
    std::optional<QDeadlineTimer> deadline;
    if (wait.limit) {
        deadline = QDeadlineTimer(*wait.limit);
    }
    const TerminalOperationPtr &terminal = wait.terminalOperation;
    ArmOperationStopResult outcome(QString(), std::nullopt);
    while (true) {
        if (deadline && deadline->hasExpired()) {
            throw failure(QStringLiteral("motion_completion_timeout"));
        }
        if (wait.validateOwner) {
            wait.validateOwner();
        }
        if (terminal && terminal->runtimeEpoch != _runtimeEpoch) {
            throw failure(QStringLiteral("runtime_restarted"));
        }
        const QString requestId = ArmRequestChannel::nextRequestId();
        QCoro::Task<QJsonObject> request = _request(requestId, [=, this] {
            return _requests.write(ArmCommandWire::operationQueryFrame(runtimeId, requestId, _requests.nextQuerySeq(),
                                                                       operationId, _activeSession.get()));
        });
        const QJsonObject reply = co_await request;
        if (!self) {
            throw failure(QStringLiteral("coordinator_disposed"));
        }
        // The owner may have let go or the runtime changed while the reply was on its way, so the
        // check made before the query is repeated before the snapshot is used.
        if (wait.validateOwner) {
            wait.validateOwner();
        }
        const QJsonValue snapshotValue = reply.value(QLatin1String("snapshot"));
        const QJsonObject snapshot = snapshotValue.toObject();
        if (!snapshotValue.isObject() ||
            snapshot.value(QLatin1String("knowledge")).toString() == QLatin1String("UNKNOWN")) {
            throw failure(QStringLiteral("operation_id_unknown"));
        }
        // Read anew in each round, because cancelActiveOperation can set cancelRequested while
        // this wait is polling. From then on CANCELED is an accepted end and a confirmed stop is
        // demanded, even after SUCCEEDED.
        const bool acceptCanceled = terminal ? terminal->cancelRequested : wait.acceptCanceled;
        const bool requireStopConfirmed = terminal ? terminal->cancelRequested : wait.requireStopConfirmed;
        outcome = stopResultOf(snapshot);
        const QString &state = outcome.state();
        const bool terminalFailure = state == QLatin1String("FAILED") || state == QLatin1String("INTERRUPTED");
        const bool failureCounts = wait.acceptTerminalFailure && requireStopConfirmed && terminalFailure;
        const bool canceled = state == QLatin1String("CANCELED");
        if (state == QLatin1String("SUCCEEDED") || (canceled && acceptCanceled) || failureCounts) {
            // An accepted state whose stop is not yet confirmed falls through to the pause and is
            // queried again.
            if (!requireStopConfirmed || isStopConfirmed(snapshot)) {
                co_return outcome;
            }
        } else if (terminalFailure || canceled) {
            break;
        }
        QCoro::Task<> pause = preciseSleep(_timings.operationPollInterval);
        co_await pause;
        if (!self) {
            throw failure(QStringLiteral("coordinator_disposed"));
        }
    }
    if (terminal) {
        // The operation has ended, though not as wanted; the flag lets _releaseTerminalOperation
        // unregister it.
        terminal->finished = true;
    }
    // The code is built from the state, so INTERRUPTED gives motion_operation_interrupted.
    // _cancelTerminalOperation compares against these texts, so both places must change together.
    throw ArmCommandException(
        QStringLiteral("motion_operation_") + outcome.state().toLower(),
        ArmCommandFailureDetails{std::nullopt, std::nullopt, std::nullopt, false, outcome.reason()});
}

QCoro::Task<ArmOperationStopResult> ArmCommandCoordinator::waitForOperationStopped(QJsonObject operationId,
                                                                                   QString owner)
{
    if (!ArmCommandWire::isValidOperationId(operationId)) {
        throw failure(QStringLiteral("operation_id_unknown"));
    }
    if (operationId.value(QLatin1String("runtime_id")).toString() != _effectiveRuntimeId()) {
        throw failure(QStringLiteral("runtime_restarted"));
    }
    // Generation and epoch are fixed before the first suspension. If either changes later, the
    // owner was let go or the runtime restarted, and the next check ends the wait.
    const qint64 generation = _ownerGeneration(owner);
    const qint64 epoch = _runtimeEpoch;
    OperationWait wait;
    wait.limit = _timings.operationWaitLimit;
    // The question here is whether the arm has come to rest, not whether the move worked:
    // SUCCEEDED, CANCELED, FAILED and INTERRUPTED are all good answers once the stop is confirmed.
    wait.acceptCanceled = true;
    wait.acceptTerminalFailure = true;
    wait.requireStopConfirmed = true;
    wait.validateOwner = [this, owner, generation, epoch] {
        _throwIfOwnerCancelled(owner, generation);
        if (_runtimeEpoch != epoch) {
            throw failure(QStringLiteral("runtime_restarted"));
        }
    };
    QCoro::Task<ArmOperationStopResult> polling = _waitForOperation(operationId, std::move(wait));
    co_return co_await polling;
}

QCoro::Task<> ArmCommandCoordinator::waitForOperationEnd(QJsonObject operationId, QString owner,
                                                         std::chrono::milliseconds limit)
{
    if (!ArmCommandWire::isValidOperationId(operationId)) {
        throw failure(QStringLiteral("operation_id_unknown"));
    }
    _validateCompletionTimeout(limit);
    const qint64 generation = _ownerGeneration(owner);
    const qint64 epoch = _runtimeEpoch;
    // The accept flags keep their defaults here. The caller supplies the limit, which must be
    // above zero, and a lost owner or a new epoch ends the wait early.
    OperationWait wait;
    wait.limit = limit;
    wait.validateOwner = [this, owner, generation, epoch] {
        _throwIfOwnerCancelled(owner, generation);
        if (_runtimeEpoch != epoch) {
            throw failure(QStringLiteral("runtime_restarted"));
        }
    };
    QCoro::Task<ArmOperationStopResult> polling = _waitForOperation(operationId, std::move(wait));
    co_await polling;
}

QCoro::Task<> ArmCommandCoordinator::waitForOperationSucceeded(QJsonObject operationId)
{
    QCoro::Task<> polling = _waitForOwnedOperation(std::move(operationId));
    co_await polling;
}

// Waits on behalf of the custom end effector through the binding stored under the operation's key.
// An operation without a binding, or bound to another owner, is refused before the first query.
QCoro::Task<> ArmCommandCoordinator::_waitForOwnedOperation(QJsonObject operationId)
{
    if (!ArmCommandWire::isValidOperationId(operationId)) {
        throw failure(QStringLiteral("operation_id_unknown"));
    }
    const QString key = ArmCommandWire::completionKey(operationId);
    const BindingPtr binding = _operations.binding(key);
    if (!binding || binding->owner != ArmCommandOwners::customEndEffector()) {
        throw failure(QStringLiteral("completion_owner_mismatch"));
    }
    _checkCompletionBinding(key, binding);
    ++binding->waiters;
    // The aliasing pointer aims at the counter but shares ownership of the whole binding, so the
    // counter is still there for the guard even if _operations drops the binding meanwhile. It
    // follows the increment directly, since an exception in between would leave the count raised.
    const BindingWaiter waiter(std::shared_ptr<int>(binding, &binding->waiters));
    OperationWait wait;
    wait.limit = _timings.operationWaitLimit;
    wait.requireStopConfirmed = true;
    wait.validateOwner = [this, key, binding] { _checkCompletionBinding(key, binding); };
    QCoro::Task<ArmOperationStopResult> polling = _waitForOperation(operationId, std::move(wait));
    co_await polling;
}

// Runs before the wait starts and again in its polling rounds. The generation is compared first,
// so an owner that was let go gets motion_command_cancelled even when its binding has also been
// replaced.
void ArmCommandCoordinator::_checkCompletionBinding(const QString &key, const BindingPtr &binding) const
{
    if (_ownerGenerations.value(binding->owner, 0) != binding->ownerGeneration) {
        throw failure(QStringLiteral("motion_command_cancelled"));
    }
    // Compares the pointer, not the content: a new binding stored under the same key does not
    // satisfy a wait begun on the old one.
    if (_operations.binding(key) != binding || binding->owner != ArmCommandOwners::customEndEffector() ||
        _activeSession != binding->session || _runtimeEpoch != binding->runtimeEpoch) {
        throw failure(QStringLiteral("completion_owner_mismatch"));
    }
}

// Sends a cancel for the given id through send and returns its result. Unlike
// cancelActiveOperation, it neither marks the registered operation nor polls for the stop here.
QCoro::Task<ArmCommandResult> ArmCommandCoordinator::cancelOperation(QJsonObject operationId, QString owner)
{
    QJsonObject cancel;
    cancel.insert(QLatin1String("type"), QLatin1String("cancel_operation"));
    cancel.insert(QLatin1String("operation_id"), operationId);
    QCoro::Task<ArmCommandResult> sending = send(cancel, owner);
    co_return co_await sending;
}

// Stays false between sending and the acknowledgement, because the id is missing until then. After
// a wait that timed out it is still true, as the operation remains registered and unfinished.
bool ArmCommandCoordinator::hasActiveOperation(const QString &owner) const
{
    return _terminalOperation && _terminalOperation->owner == owner &&
           _terminalOperation->runtimeEpoch == _runtimeEpoch && !_terminalOperation->finished &&
           _terminalOperation->operationId && ArmCommandWire::isValidOperationId(*_terminalOperation->operationId);
}

QCoro::Task<ArmCommandResult> ArmCommandCoordinator::_sendTerminalCommand(bool allowWhileQuiescing,
                                                                          ArmWireCommand command,
                                                                          std::chrono::milliseconds limit,
                                                                          qint64 feedbackRevision, QString owner,
                                                                          qint64 ownerGeneration, qint64 runtimeEpoch)
{
    if (_terminalOperation) {
        throw failure(QStringLiteral("motion_busy"));
    }
    auto operation = std::make_shared<TerminalOperation>();
    operation->owner = owner;
    operation->runtimeEpoch = runtimeEpoch;
    // Registered before the send, so a second command arriving while this one awaits its
    // acknowledgement meets motion_busy, and a cancel already finds the operation.
    _terminalOperation = operation;
    const QString type = command.type();
    // Shared because both _awaitTerminalCommand and a cancel may await it. The type is copied
    // beforehand, since command is moved from here.
    operation->acknowledgement = share(_sendImpl(allowWhileQuiescing, std::move(command), feedbackRevision, owner,
                                                 ownerGeneration, runtimeEpoch, false));
    QCoro::Task<ArmCommandResult> completion =
        _awaitTerminalCommand(operation, type, limit, feedbackRevision, ownerGeneration);
    co_return co_await completion;
}

// Takes the command from its acknowledgement to its final result. Errors before the completion
// wait are passed on unchanged; later ones go through _rethrowCommandError with the command's
// feedback revision.
QCoro::Task<ArmCommandResult> ArmCommandCoordinator::_awaitTerminalCommand(TerminalOperationPtr operation, QString type,
                                                                           std::chrono::milliseconds limit,
                                                                           qint64 feedbackRevision,
                                                                           qint64 ownerGeneration)
{
    const QPointer<ArmCommandCoordinator> self(this);
    bool waitStarted = false;
    std::exception_ptr error;
    try {
        const SharedFuture<ArmCommandResult> acknowledgement = operation->acknowledgement;
        const ArmCommandResult accepted = co_await acknowledgement;
        if (!self) {
            throw failure(QStringLiteral("coordinator_disposed"));
        }
        if (!ArmCommandWire::isValidOperationId(accepted.operationId())) {
            throw failure(QStringLiteral("operation_id_unknown"));
        }
        operation->operationId = accepted.operationId().toObject();
        // The owner let go before the acknowledgement came and no cancel was requested: the
        // accepted result is returned without waiting for the end. _runSequence recognises this
        // case by the result type.
        const bool ownerLetGo = _ownerGenerations.value(operation->owner, 0) != ownerGeneration;
        if (ownerLetGo && !operation->cancelRequested) {
            _releaseTerminalOperation(operation, ownerGeneration);
            co_return accepted;
        }
        waitStarted = true;
        const SharedFuture<ArmOperationStopResult> completion = _waitForTerminalOperation(operation, limit);
        co_await completion;
        if (!self) {
            throw failure(QStringLiteral("coordinator_disposed"));
        }
        if (operation->runtimeEpoch != _runtimeEpoch) {
            throw failure(QStringLiteral("runtime_restarted"));
        }
        // A cancel wins over the outcome: if the move reached SUCCEEDED before the cancel took
        // effect, the caller still gets motion_operation_canceled.
        if (operation->cancelRequested) {
            throw failure(QStringLiteral("motion_operation_canceled"));
        }
        const ArmCommandResult completed(accepted.requestId(), ArmCommandResultType::completed, accepted.epoch(),
                                         accepted.seq(), accepted.reason(), accepted.operationId());
        // An owner that let go during the wait still gets the completed result, but the motion
        // flag and the callback are left alone.
        if (_ownerGenerations.value(operation->owner, 0) == ownerGeneration) {
            _motionTargetActive = type == QLatin1String("move_once");
            // A newer command or cancel raises _feedbackRevision, so a command sent at revision 4
            // reports no success once the counter stands at 5.
            if (feedbackRevision == _feedbackRevision && _onAccepted) {
                _onAccepted(completed);
            }
        }
        _releaseTerminalOperation(operation, ownerGeneration);
        co_return completed;
    } catch (...) {
        error = std::current_exception();
    }
    if (!self) {
        std::rethrow_exception(error);
    }
    _releaseTerminalOperation(operation, ownerGeneration);
    if (!waitStarted) {
        std::rethrow_exception(error);
    }
    _rethrowCommandError(error, feedbackRevision);
}

void ArmCommandCoordinator::_releaseTerminalOperation(const TerminalOperationPtr &operation, qint64 ownerGeneration)
{
    // An operation whose completion wait merely timed out stays registered, so that it can still be
    // cancelled, until the arm is stopped or the controller runtime changes.
    if (_terminalOperation != operation) {
        // A late call must not unregister another operation that has taken this one's place.
        return;
    }
    const bool ownerLetGo =
        _ownerGenerations.value(operation->owner, 0) != ownerGeneration && !operation->cancelRequested;
    // Without an id there is nothing to cancel by, so the registration goes. After a timeout the
    // id is set, finished is false and the epoch is unchanged, so it stays, and new terminal
    // commands and sequences get motion_busy meanwhile.
    if (_disposed || !operation->operationId || operation->finished || _runtimeEpoch != operation->runtimeEpoch ||
        ownerLetGo) {
        _terminalOperation.reset();
    }
}

// The first caller starts the poll and fixes its limit; a later caller joins the same future and
// its own limit is ignored.
SharedFuture<ArmOperationStopResult>
ArmCommandCoordinator::_waitForTerminalOperation(const TerminalOperationPtr &operation,
                                                 std::optional<std::chrono::milliseconds> limit)
{
    if (!operation->completion.isValid()) {
        operation->completion = share(_runTerminalCompletion(operation, limit));
    }
    return operation->completion;
}

// Here finished marks a known end and completionFailed a wait that threw. A timeout sets the
// second alone; a FAILED state sets both, as _waitForOperation has already set finished.
QCoro::Task<ArmOperationStopResult>
ArmCommandCoordinator::_runTerminalCompletion(TerminalOperationPtr operation,
                                              std::optional<std::chrono::milliseconds> limit)
{
    OperationWait wait;
    wait.limit = limit;
    wait.terminalOperation = operation;
    try {
        QCoro::Task<ArmOperationStopResult> polling = _waitForOperation(*operation->operationId, std::move(wait));
        const ArmOperationStopResult result = co_await polling;
        operation->finished = true;
        co_return result;
    } catch (...) {
        operation->completionFailed = true;
        throw;
    }
}

// Gives false at once when no operation is registered for the owner. Otherwise callers share the
// attempt in progress, and a new one starts after that has finished.
SharedFuture<bool> ArmCommandCoordinator::cancelActiveOperation(QString owner)
{
    if (!_terminalOperation || _terminalOperation->owner != owner) {
        return SharedFuture<bool>::ready(false);
    }
    const TerminalOperationPtr operation = _terminalOperation;
    // Set before the cancel is sent, so a poll that is already running accepts CANCELED when it
    // appears.
    operation->cancelRequested = true;
    if (operation->completionFailed) {
        // The wait that gave up is dropped so that the cancel waits afresh for the stop.
        operation->completionFailed = false;
        operation->completion = {};
    }
    if (operation->cancelAttempt.isValid()) {
        return operation->cancelAttempt;
    }
    const SharedFuture<bool> attempt = share(_cancelTerminalOperation(operation));
    operation->cancelAttempt = attempt;
    // Frees the field for a retry. The comparison keeps a late callback from clearing a newer
    // attempt.
    attempt.onFinished([operation, attempt] {
        if (operation->cancelAttempt.sameAs(attempt)) {
            operation->cancelAttempt = {};
        }
    });
    return attempt;
}

// Awaits the acknowledgement, sends the cancel, then waits for the operation's end and confirmed
// stop. A failed acknowledgement ends the attempt with its exception.
QCoro::Task<bool> ArmCommandCoordinator::_cancelTerminalOperation(TerminalOperationPtr operation)
{
    const QPointer<ArmCommandCoordinator> self(this);
    const SharedFuture<ArmCommandResult> acknowledgement = operation->acknowledgement;
    const ArmCommandResult accepted = co_await acknowledgement;
    if (!self) {
        throw failure(QStringLiteral("coordinator_disposed"));
    }
    // The completion wait records the id only when it resumes, which can be after this cancel: take it from the
    // acknowledgement itself so a cancel in between still reaches the controller.
    if (!operation->operationId && ArmCommandWire::isValidOperationId(accepted.operationId())) {
        operation->operationId = accepted.operationId().toObject();
    }
    if (!operation->operationId || !ArmCommandWire::isValidOperationId(*operation->operationId)) {
        throw failure(QStringLiteral("operation_id_unknown"));
    }
    // A request that went through is kept, so a retry after a timed-out wait goes straight to
    // waiting instead of sending a second cancel.
    if (!operation->cancelRequest.isValid()) {
        const qint64 revision = ++_feedbackRevision;
        const QJsonObject cancel{{QStringLiteral("type"), QStringLiteral("cancel_operation")},
                                 {QStringLiteral("operation_id"), *operation->operationId}};
        const SharedFuture<ArmCommandResult> request =
            share(_sendImpl(true, ArmWireCommand{cancel, {}}, revision, operation->owner,
                            _ownerGeneration(operation->owner), operation->runtimeEpoch));
        operation->cancelRequest = request;
        // A failed request is dropped, so the next attempt sends again.
        request.onFinished([operation, request] {
            if (request.hasError() && operation->cancelRequest.sameAs(request)) {
                operation->cancelRequest = {};
            }
        });
    }
    // Held in a local copy, because the callback above can clear the field during the await.
    const SharedFuture<ArmCommandResult> cancelRequest = operation->cancelRequest;
    co_await cancelRequest;
    if (!self) {
        throw failure(QStringLiteral("coordinator_disposed"));
    }
    // C++ does not allow co_await inside a catch handler, so the failure is carried out of it and
    // the stop is awaited below.
    std::optional<ArmCommandException> operationFailure;
    try {
        const SharedFuture<ArmOperationStopResult> completion =
            _waitForTerminalOperation(operation, _timings.operationWaitLimit);
        co_await completion;
    } catch (const ArmCommandException &error) {
        // These two codes say that the operation ended by itself, which leaves the stop to be
        // confirmed. Other errors, such as a timeout or a restarted runtime, fail the cancel.
        if (error.code() != QLatin1String("motion_operation_failed") &&
            error.code() != QLatin1String("motion_operation_interrupted")) {
            throw;
        }
        operationFailure = error;
    }
    if (operationFailure) {
        if (!self) {
            throw *operationFailure;
        }
        // A failed operation counts as cancelled once the arm's stop is confirmed.
        QCoro::Task<ArmOperationStopResult> stopped =
            waitForOperationStopped(*operation->operationId, operation->owner);
        co_await stopped;
    }
    // With the registration gone, the next terminal command is no longer refused as busy.
    if (self && _terminalOperation == operation) {
        _terminalOperation.reset();
    }
    co_return true;
}

} // namespace kestrix

// Command dispatch of ArmCommandCoordinator: admission, the serial chain, the "api_request"
// envelope with its session and time-limited target fields, read-only queries, checking the
// controller's result, and reporting acceptance and failure.

#include "kestrix_gui_core/services/arm_command_coordinator.h"

#include "kestrix_gui_core/models/arm_joint_count.h"
#include "kestrix_gui_core/models/arm_command_validation.h"
#include "kestrix_gui_core/services/arm_command_owners.h"
#include "kestrix_gui_core/services/arm_command_wire.h"
#include "kestrix_gui_core/services/arm_target_session.h"
#include "kestrix_gui_core/diagnostics/gui_diagnostics.h"
#include "kestrix_gui_core/utils/json_value_helpers.h"

#include <QJsonArray>

namespace kestrix {

using ArmCommandWire::failure;

namespace {

// Looks at the presence of a limit key, not its value: a POSE target with "max_vel" set to null
// still counts. A target of another type, or a command without a target object, gives false, so
// _checkDispatchAdmission does not ask for the tf-limits capability.
bool hasPoseMotionLimits(const QJsonObject &command)
{
    if (command.value(QLatin1String("target")).toObject().value(QLatin1String("type")).toString() !=
        QLatin1String("POSE")) {
        return false;
    }
    for (const char *key : {"max_vel", "max_acc", "max_jerk", "max_omega", "max_alpha", "max_beta"}) {
        if (command.contains(QLatin1String(key))) {
            return true;
        }
    }
    return false;
}

// Rethrows the stored exception to sort it by type, so error must not be null. An
// ArmCommandException comes back with its details intact. The other kinds keep just their text,
// which becomes the code that _rethrowCommandError compares and reports.
ArmCommandException asArmCommandException(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ArmCommandException &exception) {
        return exception;
    } catch (const KestrixException &exception) {
        return ArmCommandException(exception.message());
    } catch (const std::exception &exception) {
        return ArmCommandException(QString::fromUtf8(exception.what()));
    } catch (...) {
        return ArmCommandException(QStringLiteral("unknown_error"));
    }
}

// A command refused before its dispatch, as the task its sender awaits.
QCoro::Task<ArmCommandResult> failedCommand(std::exception_ptr error)
{
    co_return co_await SharedFuture<ArmCommandResult>::failed(std::move(error));
}

// Codes that tell of a command withdrawn rather than failed. _rethrowCommandError still throws
// them to the awaiting caller but leaves _onFailure out.
bool isUnreportedCode(const QString &code)
{
    return code == QLatin1String("motion_command_cancelled") || code == QLatin1String("command_revoked") ||
           code == QLatin1String("motion_completion_cancelled");
}

} // namespace

QCoro::Task<ArmCommandResult> ArmCommandCoordinator::send(QJsonObject command, QString owner)
{
    // Not a coroutine of its own: a refused command is handed back as a failed task, an admitted one is
    // the dispatch itself.
    try {
        ArmWireCommand wire = ArmCommandWire::fromCallerCommand(std::move(command));
        const QString type = wire.type();
        const bool stopType = ArmCommandWire::isStopType(wire.command);
        const bool readOnly = ArmCommandWire::isReadOnlyQuery(type);
        // Stop commands and read-only queries pass while quiescing. The same two cases become
        // allowWhileQuiescing below, so the later checks in the dispatch agree with this one.
        if (_quiescing && !stopType && !readOnly) {
            throw failure(QStringLiteral("arm_quiescing"));
        }
        // Runs before the revision is advanced, so a command refused here does not make an earlier
        // command's acceptance look outdated.
        _admitCommand(wire);
        // Generation and epoch are captured at send time and compared again after the wait in the
        // serial chain. A release of the owner or a runtime restart in between is noticed that
        // way.
        const qint64 generation = _ownerGeneration(owner);
        const qint64 epoch = _runtimeEpoch;
        // Numbers the commands in send order, queries included. With revision 8 sent, the
        // acceptance of revision 7 is still returned to its caller but no longer passed to
        // _onAccepted.
        const qint64 revision = ++_feedbackRevision;
        // A query is awaited to its full reply, while other commands resolve once their frame is
        // written (submissionOnly).
        return _sendImpl(stopType || readOnly, std::move(wire), revision, std::move(owner), generation, epoch,
                         !readOnly, true);
    } catch (...) {
        return failedCommand(std::current_exception());
    }
}

// Changes the wire command as well as checking it: a discrete target leaves here with its anchor
// frozen. A refusal goes to _onFailure directly and is then rethrown for send to turn into a
// failed task, so it does not pass through _rethrowCommandError.
void ArmCommandCoordinator::_admitCommand(ArmWireCommand &wire)
{
    // The one validation of a sent command; later steps are told it has passed.
    try {
        if (const auto code = validateArmCommand(wire.command)) {
            throw failure(*code);
        }
        _freezeDiscreteTarget(wire);
    } catch (const ArmCommandException &error) {
        if (_onFailure) {
            _onFailure(error);
        }
        throw;
    }
}

void ArmCommandCoordinator::submit(QJsonObject command)
{
    // The manual joint page fires and forgets; its outcome reaches the providers through the callbacks.
    send(std::move(command), ArmCommandOwners::manualJoint());
}

// Takes its arguments by value because the coroutine outlives the call that started it. It waits
// for its turn, starts the dispatch, gives the turn back after the write, and then returns either
// the submission or the final answer. Errors raised in the try block end in _rethrowCommandError
// as long as the coordinator exists.
QCoro::Task<ArmCommandResult> ArmCommandCoordinator::_sendImpl(bool allowWhileQuiescing, ArmWireCommand command,
                                                               qint64 feedbackRevision, QString owner,
                                                               qint64 ownerGeneration, qint64 runtimeEpoch,
                                                               bool submissionOnly, bool validated)
{
    // Queries leave before the serial turn and before the try block. They are not held behind a
    // pending write, and their failures go straight to the awaiting caller without
    // _rethrowCommandError.
    if (ArmCommandWire::isReadOnlyQuery(command.type())) {
        QCoro::Task<ArmCommandResult> query = _dispatchReadOnlyQuery(command.command, owner, ownerGeneration);
        co_return co_await query;
    }
    // The coordinator can be destroyed while this coroutine is suspended. The pointer is then
    // null, so it has to be tested after a co_await and before members are used.
    const QPointer<ArmCommandCoordinator> self(this);
    std::exception_ptr error;
    try {
        const SharedPromise<ArmCommandResult> finalResult;
        std::optional<ArmCommandResult> submitted;
        {
            // The chain is held only until the frame is written; the reply is awaited outside it. On an
            // idle chain with a link that writes at once, nothing here suspends.
            const SerialTurn turn(_serialTail);
            co_await turn.previous;
            if (!self) {
                throw failure(QStringLiteral("coordinator_disposed"));
            }
            // The owner may have been released while the command was queued. This stops it before
            // a request id or sequence number is spent on it.
            _throwIfOwnerCancelled(owner, ownerGeneration);
            const SharedPromise<> written;
            DispatchOptions options;
            options.validated = validated;
            options.onWritten = [written] { written.complete(); };
            // Writes into a local of this coroutine by reference. That holds because
            // _noteCommandWritten calls onSubmitted before onWritten, and this coroutine does not
            // go past the wait below until the write is reported or the dispatch has ended.
            options.onSubmitted = [self, &submitted, finalResult](const ArmCommandResult &result) {
                submitted = result;
                if (self) {
                    // Makes the final result available to observeCommand from the moment of
                    // submission, before the reply is in.
                    self->_rememberObservedResult(result.requestId(), finalResult.future());
                }
            };
            const SharedFuture<ArmCommandResult> dispatched =
                _dispatchCommand(allowWhileQuiescing, std::move(command), feedbackRevision, owner, ownerGeneration,
                                 runtimeEpoch, std::move(options), finalResult);
            // Nothing to wait for if the write completed at once, or if the dispatch was refused
            // before writing and has already finished.
            if (!written.isCompleted() && !dispatched.isFinished()) {
                // A dispatch that fails during its write does not call onWritten, so its end must
                // complete the promise too, or the chain would stay blocked. After a normal write
                // this completes the promise a second time, which complete() has to tolerate.
                dispatched.onFinished([written] { written.complete(); });
                const SharedFuture<> writing = written.future();
                co_await writing;
            }
        }
        // Without a submitted result the frame was not written, so even a submission-only caller
        // waits for finalResult, which then delivers the failure.
        if (!submissionOnly || !submitted) {
            const SharedFuture<ArmCommandResult> answer = finalResult.future();
            co_return co_await answer;
        }
        // The caller stops listening after this return, so a later rejection or time-out needs its
        // own route to _onFailure.
        if (self) {
            _reportLateFailure(finalResult.future(), feedbackRevision);
        }
        co_return *submitted;
    } catch (...) {
        error = std::current_exception();
    }
    // With the coordinator gone there is no revision or callback left to consult, so the error
    // goes to the caller as it was raised.
    if (!self) {
        std::rethrow_exception(error);
    }
    _rethrowCommandError(error, feedbackRevision);
}

void ArmCommandCoordinator::_reportLateFailure(const SharedFuture<ArmCommandResult> &finalResult,
                                               qint64 feedbackRevision)
{
    // A submitted command's later failure, its result time-out included, must still reach the
    // providers: the page that sent it has already moved on.
    const QPointer<ArmCommandCoordinator> self(this);
    // A success needs nothing here, since _checkCommandReply has already reported the acceptance.
    // The revision of the original send goes along, so that a failure already reported for it is
    // not reported again.
    finalResult.onFinished([self, finalResult, feedbackRevision] {
        if (!self || !finalResult.hasError()) {
            return;
        }
        try {
            // Called for its reporting. It ends by throwing in every case, and as nobody awaits
            // this callback, the exception is dropped in the handler below.
            self->_rethrowCommandError(finalResult.error(), feedbackRevision);
        } catch (...) {
        }
    });
}

// Runs a step on the same chain as the commands, but holds the turn until the whole step has
// finished, not just its write. A step must not await a non-query send() or another _serialized(),
// as that would queue behind the turn the step itself holds. The by-value parameter keeps a
// lambda's captures alive while its coroutine runs.
QCoro::Task<> ArmCommandCoordinator::_serialized(std::function<QCoro::Task<>()> step)
{
    const SerialTurn turn(_serialTail);
    const QPointer<ArmCommandCoordinator> self(this);
    co_await turn.previous;
    if (!self) {
        throw failure(QStringLiteral("coordinator_disposed"));
    }
    QCoro::Task<> running = step();
    co_await running;
}

// Starts the dispatch and returns without waiting for it. The task of _runDispatch is dropped
// because its result and its errors both travel through outcome, which the caller shares.
SharedFuture<ArmCommandResult> ArmCommandCoordinator::_dispatchCommand(bool allowWhileQuiescing, ArmWireCommand command,
                                                                       qint64 feedbackRevision, QString owner,
                                                                       qint64 ownerGeneration, qint64 runtimeEpoch,
                                                                       DispatchOptions options,
                                                                       SharedPromise<ArmCommandResult> outcome)
{
    _runDispatch(outcome, allowWhileQuiescing, std::move(command), feedbackRevision, std::move(owner), ownerGeneration,
                 runtimeEpoch, std::move(options));
    return outcome.future();
}

// Checks admission, builds and writes the frame, awaits the reply and checks it, in that order.
// Each way out completes outcome with a result or an error; a path that left it open would leave
// the awaiting sender hanging.
QCoro::Task<> ArmCommandCoordinator::_runDispatch(SharedPromise<ArmCommandResult> outcome, bool allowWhileQuiescing,
                                                  ArmWireCommand command, qint64 feedbackRevision, QString owner,
                                                  qint64 ownerGeneration, qint64 runtimeEpoch, DispatchOptions options)
{
    // Every step of a command runs in this one coroutine: only the link's write and the reply suspend it.
    const QPointer<ArmCommandCoordinator> self(this);
    try {
        const QString type = command.type();
        // Repeated here although send has checked already, because the command may have waited in
        // the chain while the coordinator was disposed, quiesced or given a new runtime.
        _checkDispatchAdmission(allowWhileQuiescing, command.command, type, runtimeEpoch, options.validated);
        // _sendImpl takes queries out beforehand, so this branch serves callers that enter through
        // _dispatchCommand directly.
        if (ArmCommandWire::isReadOnlyQuery(type)) {
            QCoro::Task<ArmCommandResult> query = _dispatchReadOnlyQuery(command.command, owner, ownerGeneration);
            outcome.complete(co_await query);
            co_return;
        }
        const CommandFrame frame =
            _buildCommandFrame(allowWhileQuiescing, command, type, owner, ownerGeneration, options);
        // Registered before the write: a controller may answer before the write returns.
        const SharedPromise<QJsonObject> reply = _requests.expectReply(frame.requestId);
        try {
            QCoro::Task<> writing = _writeCommandFrame(frame);
            co_await writing;
            _noteCommandWritten(self, frame, options);
        } catch (const ArmCommandException &) {
            _endReplyWait(self, frame.requestId, reply);
            throw;
        } catch (...) {
            _endReplyWait(self, frame.requestId, reply);
            throw failure(QStringLiteral("transport_send_failed"));
        }
        if (!self) {
            throw failure(QStringLiteral("coordinator_disposed"));
        }
        // Started after the write, so time spent waiting for the link does not count against the
        // controller's time to answer.
        _requests.startReplyLimit(reply);
        QJsonObject answer;
        try {
            const SharedFuture<QJsonObject> replied = reply.future();
            answer = co_await replied;
        } catch (...) {
            // The wait is ended on failure as well, so that the request id does not stay
            // registered after the command has given up.
            _endReplyWait(self, frame.requestId, reply);
            throw;
        }
        _endReplyWait(self, frame.requestId, reply);
        // A reply that arrived before a runtime change or disposal still resumes us: its result must not be applied.
        if (!self || _disposed) {
            throw failure(QStringLiteral("coordinator_disposed"));
        }
        // Compared with the epoch captured at send time. A command sent in epoch 4 whose reply
        // resumes it in epoch 5 fails here, before its operation can be bound to the new runtime.
        if (_runtimeEpoch != runtimeEpoch) {
            throw failure(QStringLiteral("runtime_restarted"));
        }
        outcome.complete(_checkCommandReply(command.command, frame.requestId, frame.session, answer, feedbackRevision,
                                            owner, ownerGeneration, runtimeEpoch, options));
    } catch (...) {
        // Nothing awaits this coroutine's own task, so an exception that escaped would be lost.
        // The promise carries it to _sendImpl and to observers instead.
        outcome.completeError(std::current_exception());
    }
}

// Checks lifetime and epoch before content, so a command left over from an earlier runtime reports
// the restart rather than some detail of its fields.
void ArmCommandCoordinator::_checkDispatchAdmission(bool allowWhileQuiescing, const QJsonObject &command,
                                                    const QString &type, qint64 runtimeEpoch, bool validated) const
{
    if (_disposed) {
        throw failure(QStringLiteral("coordinator_disposed"));
    }
    if (runtimeEpoch != _runtimeEpoch) {
        throw failure(QStringLiteral("runtime_restarted"));
    }
    if (_quiescing && !allowWhileQuiescing) {
        throw failure(QStringLiteral("arm_quiescing"));
    }
    // Commands from send have passed validateArmCommand in _admitCommand. Other callers leave the
    // option unset and are validated here.
    if (!validated) {
        if (const auto code = validateArmCommand(command)) {
            throw failure(*code);
        }
    }
    // Refused rather than sent without the limits, since the caller would otherwise believe that
    // its motion bounds apply.
    if (type == QLatin1String("move_once") && hasPoseMotionLimits(command) && !supportsTfLimits()) {
        throw failure(QStringLiteral("tf_limits_capability_missing"));
    }
}

// Makes the last checks and then assigns the identity of the request. No suspension lies between
// the checks and the sequence number, so session, owner and anchor still match what was checked
// when the frame is built.
ArmCommandCoordinator::CommandFrame
ArmCommandCoordinator::_buildCommandFrame(bool allowWhileQuiescing, const ArmWireCommand &command, const QString &type,
                                          const QString &owner, qint64 ownerGeneration, const DispatchOptions &options)
{
    const bool physical = ArmCommandWire::isPhysicalCommand(type);
    // Covers the same command kinds that _bindAcceptedOperation binds once the reply is in.
    // stream_update is left out in both places.
    if (physical && type != QLatin1String("stream_update")) {
        _operations.reserveBinding();
    }
    if (!_activeSession || _transportLost) {
        throw failure(QStringLiteral("session_not_ready"));
    }
    if (_quiescing && !allowWhileQuiescing) {
        throw failure(QStringLiteral("arm_quiescing"));
    }
    _throwIfOwnerCancelled(owner, ownerGeneration);
    // Lets the caller withdraw an input that a newer one has replaced while this one was waiting.
    if (options.isCurrentInput && !options.isCurrentInput()) {
        throw failure(QStringLiteral("motion_command_cancelled"));
    }

    // Held through the reply. _checkCommandReply compares the answer with the session the command
    // was written in, even if _activeSession has changed by then.
    const SessionPtr session = _activeSession;
    const QJsonValue enable = command.command.value(QLatin1String("enable"));
    std::optional<ArmTargetAnchor> anchor;
    // A physical command with "enable" set to false carries no target time limit, so a missing or
    // expired anchor cannot block switching off. A missing "enable" counts as a normal target and
    // does need an anchor.
    if (physical && !(enable.isBool() && !enable.toBool())) {
        anchor = _targetAnchor(command, type);
    }
    // Advanced after the checks and the anchor, so a refused command leaves no gap in the
    // session's sequence.
    const qint64 requestSeq = ++session->requestSeq;
    const QString requestId = ArmRequestChannel::nextRequestId();
    // The submitted result is prepared together with the frame. Its epoch is what observeCommand
    // later compares to tell a submission of this runtime from an earlier one.
    CommandFrame frame{type,
                       requestId,
                       session,
                       ArmCommandWire::commandFrame(_connection, *session, requestId, requestSeq, anchor, command),
                       ArmCommandResult(requestId, ArmCommandResultType::submitted, _runtimeEpoch, requestSeq),
                       {}};
    // Targets that diagnostics numbered when they were produced are traced to the request that carries them.
    if (const std::optional<qint64> inputId = command.client.diagnosticInputId) {
        frame.diagnostics = {{QStringLiteral("input_id"), *inputId},
                             {QStringLiteral("request_id"), requestId},
                             {QStringLiteral("anchor_id"), anchor ? QVariant(anchor->anchorId) : QVariant()},
                             {QStringLiteral("valid_for_ns"), anchor ? QVariant(anchor->validForNs) : QVariant()}};
    }
    return frame;
}

// Picks an anchor id, preferring the one frozen at admission, then the coordinator's own, then the
// connection's if usable, and pairs it with a lifetime. The lifetime must lie between 1 and the
// connection's limit for the command kind, and the anchor must stay valid at least that long.
ArmTargetAnchor ArmCommandCoordinator::_targetAnchor(const ArmWireCommand &command, const QString &type) const
{
    // Checked before the sequence advances: a target refused here never reaches the wire.
    std::optional<QString> anchorId = command.client.frozenAnchorId;
    if (!anchorId && _anchorId && !_anchorId->isEmpty()) {
        anchorId = _anchorId;
    }
    if (!anchorId && _connectionAnchorUsable) {
        anchorId = _connection.anchorId();
    }
    // Zero in _anchorValidForNs means that no value is held, and the connection's value is used.
    const qint64 anchorValidity = _anchorValidForNs != 0 ? _anchorValidForNs : _connection.validForNs();
    const bool stream = ArmCommandWire::isStreamCommand(type);
    const qint64 ttlLimit = stream ? _connection.streamTargetTtlNs() : _connection.discreteTargetTtlNs();
    const std::optional<qint64> frozenValidity = command.client.frozenValidForNs;
    qint64 ttl = frozenValidity.value_or(ttlLimit);
    const auto advertised = ArmCommandWire::integer(command.command.value(QLatin1String("max_target_valid_for_ns")));
    // Just start_stream may shorten its lifetime, and a frozen one wins over it. With a limit of
    // 200, an advertised 150 gives 150, while 250 is refused rather than cut to 200.
    if (type == QLatin1String("start_stream") && !frozenValidity && advertised) {
        if (*advertised < 1 || *advertised > ttlLimit) {
            throw failure(QStringLiteral("target_ttl_unadvertised"));
        }
        ttl = *advertised;
    }
    // Also catches a connection that advertises no lifetime: a limit of 0 gives a ttl of 0, which
    // is below 1. A frozen lifetime above the present limit fails here too.
    if (!anchorId || anchorId->isEmpty() || ttl < 1 || ttl > ttlLimit) {
        throw failure(QStringLiteral("target_ttl_unadvertised"));
    }
    // With a ttl of 150 and 100 left on the anchor, the target would outlive its time reference,
    // so it is refused.
    if (anchorValidity < ttl) {
        throw failure(QStringLiteral("device_time_anchor_expired"));
    }
    return {*anchorId, ttl};
}

// Not a coroutine: a missing link throws during the call, and otherwise the link's own task is
// handed on. Both must therefore happen inside the caller's try block.
QCoro::Task<> ArmCommandCoordinator::_writeCommandFrame(const CommandFrame &frame)
{
    // Recorded before the link is looked up, so a target_dispatch entry shows an attempt and does
    // not prove a write.
    if (!frame.diagnostics.isEmpty()) {
        GuiDiagnostics::recordIfActive(QStringLiteral("target_dispatch"), [&] { return frame.diagnostics; });
    }
    RobotCommunicator *link = _requests.link();
    if (!link) {
        throw KestrixException(QStringLiteral("transport_not_ready"));
    }
    return link->sendRawText(frame.text);
}

// Takes the coordinator as a pointer because it may have been destroyed while the write was
// suspended. The callbacks belong to the sender and run regardless.
void ArmCommandCoordinator::_noteCommandWritten(const QPointer<ArmCommandCoordinator> &self, const CommandFrame &frame,
                                                const DispatchOptions &options)
{
    if (self && frame.type == QLatin1String("move_once")) {
        self->_targets.noteMoveWritten();
    }
    // The callers' callbacks hear of the write even when the coordinator went away during it.
    if (options.onSubmitted) {
        // Has to come before onWritten, which lets _sendImpl go on. _sendImpl then reads the
        // submitted result to decide whether it can return.
        options.onSubmitted(frame.submitted);
    }
    if (options.onWritten) {
        options.onWritten();
    }
}

// Ends a wait opened by expectReply, after a failed write, a failed wait and a normal reply alike.
// It does nothing once the coordinator, and with it the request channel, is gone.
void ArmCommandCoordinator::_endReplyWait(const QPointer<ArmCommandCoordinator> &self, const QString &requestId,
                                          const SharedPromise<QJsonObject> &reply)
{
    if (self) {
        self->_requests.endWait(requestId, reply);
    }
}

// Turns a raw reply into a result and updates the operation records. Identity is checked first and
// rejections are thrown before anything is recorded, so a reply for another request or a refused
// command leaves the running operations untouched.
ArmCommandResult ArmCommandCoordinator::_checkCommandReply(const QJsonObject &command, const QString &requestId,
                                                           const SessionPtr &session, const QJsonObject &reply,
                                                           qint64 feedbackRevision, const QString &owner,
                                                           qint64 ownerGeneration, qint64 runtimeEpoch,
                                                           const DispatchOptions &options)
{
    if (reply.value(QLatin1String("request_id")).toString() != requestId ||
        reply.value(QLatin1String("runtime_id")).toString() != session->runtimeId) {
        throw failure(QStringLiteral("invalid_command_result_identity"));
    }
    // The caller may have moved on to a newer target. Its outdated reply is refused here, before
    // it can change the operation records.
    if (options.acceptsObservation && !options.acceptsObservation()) {
        throw failure(QStringLiteral("superseded_target_result"));
    }
    const QString type = command.value(QLatin1String("type")).toString();
    // An owner without an entry counts as generation 0. A release since the send shows as a
    // different number, which quiets the reporting below but does not undo what the controller
    // accepted.
    const bool ownerReleased = _ownerGenerations.value(owner, 0) != ownerGeneration;
    const ArmCommandResult result = _parseCommandResult(reply);
    const bool validId = ArmCommandWire::isValidOperationId(result.operationId());
    // An accepted command needs an operation id so that its completion can be matched later. A
    // completed one needs it just for the types that require terminal completion.
    const bool needsId =
        result.type() == ArmCommandResultType::accepted ||
        (result.type() == ArmCommandResultType::completed && ArmCommandWire::requiresTerminalCompletion(type));
    if (needsId && !validId && type != QLatin1String("recover_fault") && type != QLatin1String("disable")) {
        throw failure(QStringLiteral("operation_id_unknown"));
    }
    if (result.type() == ArmCommandResultType::rejected || result.type() == ArmCommandResultType::failed) {
        // Throws on both of its paths, so the code below sees neither rejected nor failed results.
        _throwRejectedResult(type, result, ownerReleased);
    }
    // Accepting a cancellation must name the operation that was to be cancelled. If operation 5
    // was asked for and the reply names 6, the reply is refused.
    if (result.type() == ArmCommandResultType::accepted && type == QLatin1String("cancel_operation")) {
        const QJsonValue cancelled = command.value(QLatin1String("operation_id"));
        if (!ArmCommandWire::isValidOperationId(cancelled) || !validId ||
            ArmCommandWire::completionKey(cancelled.toObject()) !=
                ArmCommandWire::completionKey(result.operationId().toObject())) {
            throw failure(QStringLiteral("invalid_command_result_identity"));
        }
    }
    // Binding ties a later completion to this owner and session, so it is skipped once either has
    // changed. The records below are still made, because the arm carries out the operation all the
    // same.
    if (!ownerReleased && _activeSession == session && _runtimeEpoch == runtimeEpoch) {
        _bindAcceptedOperation(type, result, session, owner, ownerGeneration, runtimeEpoch);
    }
    const bool objectId = result.operationId().isObject();
    if (type == QLatin1String("move_once") && objectId) {
        // The frame count stored here lets _modeHandoffStateHoldsTarget tell whether a state frame
        // has come in since the acceptance.
        _operations.noteMotionAccepted(result.operationId().toObject(), _stateFrameCount, session->sessionId);
    }
    if (ArmCommandWire::isPhysicalCommand(type) && type != QLatin1String("stream_update") && objectId) {
        // An operation is now under way, so an earlier confirmation of the disabled state no
        // longer holds.
        _disableConfirmed = false;
        const bool toolCommand = type == QLatin1String("set_gripper") || type == QLatin1String("set_gripper_torque") ||
                                 type == QLatin1String("set_screwdriver");
        _operations.noteRunning(toolCommand ? QStringLiteral("end_effector") : QStringLiteral("arm"),
                                result.operationId().toObject());
    }
    // Types that require terminal completion are left out, since acceptance is not yet their
    // outcome. An older revision is left out too, so a late reply cannot overwrite the status of a
    // newer command.
    if (!ownerReleased && !ArmCommandWire::requiresTerminalCompletion(type) && feedbackRevision == _feedbackRevision &&
        _onAccepted) {
        _onAccepted(result);
    }
    return result;
}

// Chooses between a quiet cancellation and a detailed failure. A rejection is retained when it
// concerns the new target alone and says nothing against the one already running. The preflight,
// native-target and mode-handoff reasons count just for a rejected move_once.
void ArmCommandCoordinator::_throwRejectedResult(const QString &type, const ArmCommandResult &result,
                                                 bool ownerReleased) const
{
    const QString reason = result.reason().value_or(QString());
    const bool moveRejected = type == QLatin1String("move_once") && result.type() == ArmCommandResultType::rejected;
    const bool retained =
        isOrdinaryArmTargetRejection(reason) ||
        (moveRejected && (isCartesianPreflightRejection(reason) || isNativeTargetRejection(reason))) ||
        (moveRejected && !ownerReleased && _retainsActiveTargetDuringModeHandoff(reason));
    // A released owner no longer cares why its target was turned down, so such reasons become
    // motion_command_cancelled, which is not reported to _onFailure. command_revoked keeps its own
    // code and is left unreported as well.
    if (ownerReleased && reason != QLatin1String("command_revoked") &&
        (retained || isArmCandidateCancellation(reason))) {
        throw failure(QStringLiteral("motion_command_cancelled"));
    }
    // A reply without a reason still gets a code, made of "command_" and the wire name of the
    // result type.
    const QString code = result.reason().value_or(QStringLiteral("command_") + wireName(result.type()));
    // The flag is true if the rejection is retained and a motion target is in fact active, so
    // receivers can tell a refused new target from a lost old one.
    throw ArmCommandException(code,
                              ArmCommandFailureDetails{result.type(), result.requestId(), _connection.connectionScope(),
                                                       retained && _motionTargetActive, std::nullopt});
}

void ArmCommandCoordinator::_bindAcceptedOperation(const QString &type, const ArmCommandResult &result,
                                                   const SessionPtr &session, const QString &owner,
                                                   qint64 ownerGeneration, qint64 runtimeEpoch)
{
    if (!ArmCommandWire::isPhysicalCommand(type) || type == QLatin1String("stream_update") ||
        !ArmCommandWire::isValidOperationId(result.operationId())) {
        // Nothing to follow up for these commands, so leaving without a binding is a normal
        // outcome, unlike the foreign runtime below.
        return;
    }
    const QJsonObject operationId = result.operationId().toObject();
    // An operation id from another runtime could be confused with one of this runtime's
    // operations, so it is refused before it reaches the tracker.
    if (operationId.value(QLatin1String("runtime_id")).toString() != session->runtimeId) {
        throw failure(QStringLiteral("invalid_command_result_identity"));
    }
    _operations.bind(ArmCommandWire::completionKey(operationId),
                     ArmOperationTracker::CompletionBinding{owner, ownerGeneration, session, runtimeEpoch, 0});
}

// Needs a known runtime id but no active session, and numbers its frames from the channel's query
// sequence, leaving the session's command sequence untouched. The command's "type" travels as the
// method, and its remaining fields are the parameters.
QCoro::Task<ArmCommandResult> ArmCommandCoordinator::_dispatchReadOnlyQuery(QJsonObject command, QString owner,
                                                                            qint64 ownerGeneration)
{
    _throwIfOwnerCancelled(owner, ownerGeneration);
    const QString runtimeId = _effectiveRuntimeId();
    if (!ArmCommandWire::isRuntimeId(runtimeId)) {
        throw failure(QStringLiteral("runtime_id_unknown"));
    }
    const QString requestId = ArmRequestChannel::nextRequestId();
    QJsonObject params = command;
    params.remove(QStringLiteral("type"));
    const QString method = command.value(QLatin1String("type")).toString();
    // The lambda copies the frame's parts, so it does not depend on the locals here if it is
    // called later.
    QCoro::Task<QJsonObject> request = _request(requestId, [=, this] {
        return _requests.write(
            ArmCommandWire::queryFrame(runtimeId, requestId, _requests.nextQuerySeq(), method, params));
    });
    const QJsonObject reply = co_await request;
    if (reply.value(QLatin1String("request_id")).toString() != requestId ||
        reply.value(QLatin1String("runtime_id")).toString() != runtimeId) {
        throw failure(QStringLiteral("invalid_command_result_identity"));
    }
    co_return _parseCommandResult(reply);
}

// Accepts two reply forms, a "result" name or an ACCEPTED or REJECTED "disposition". If "result"
// is present it decides alone: an unreadable one is refused even beside a usable disposition.
ArmCommandResult ArmCommandCoordinator::_parseCommandResult(const QJsonObject &reply) const
{
    std::optional<ArmCommandResultType> type;
    if (reply.contains(QLatin1String("result"))) {
        type = armCommandResultTypeFromWire(reply.value(QLatin1String("result")).toString());
    } else {
        const QString disposition = reply.value(QLatin1String("disposition")).toString();
        if (disposition == QLatin1String("ACCEPTED")) {
            type = ArmCommandResultType::accepted;
        } else if (disposition == QLatin1String("REJECTED")) {
            type = ArmCommandResultType::rejected;
        }
    }
    const QJsonValue requestId = reply.value(QLatin1String("request_id"));
    const bool sessionResult = reply.value(QLatin1String("kind")).toString() == QLatin1String("session_result");
    const QJsonValue operationId = reply.value(QLatin1String("operation_id"));
    // An absent operation id passes, since many replies have none. An object must hold both parts
    // as strings, so a sequence sent as the number 5 instead of "5" makes the whole reply invalid.
    const bool operationIdWellFormed =
        !operationId.isObject() || (operationId.toObject().value(QLatin1String("runtime_id")).isString() &&
                                    operationId.toObject().value(QLatin1String("sequence")).isString());
    // A session_result may come without a runtime id. For the other kinds a missing one makes the
    // reply invalid.
    if (!type || !requestId.isString() || (!sessionResult && !reply.value(QLatin1String("runtime_id")).isString()) ||
        !operationIdWellFormed) {
        throw failure(QStringLiteral("invalid_command_result"));
    }
    std::optional<QString> reason = ArmCommandWire::reasonText(reply.value(QLatin1String("reason")));
    // The code inside "error" is a fallback, used when "reason" gives no text.
    if (!reason) {
        reason =
            ArmCommandWire::reasonText(reply.value(QLatin1String("error")).toObject().value(QLatin1String("code")));
    }
    return ArmCommandResult(
        requestId.toString(), *type, ArmCommandWire::integer(reply.value(QLatin1String("epoch"))).value_or(0),
        ArmCommandWire::integer(reply.value(QLatin1String("seq"))).value_or(0), reason, operationId);
}

// Leads from a submission to its final result. A result of another type is already the answer and
// comes back at once. Failures arrive through the returned future and are not thrown here.
SharedFuture<ArmCommandResult> ArmCommandCoordinator::observeCommand(const ArmCommandResult &result) const
{
    if (result.type() != ArmCommandResultType::submitted) {
        return SharedFuture<ArmCommandResult>::ready(result);
    }
    // Checked before the lookup, so a submission from an earlier runtime reports the restart even
    // while its entry is still remembered.
    if (result.epoch() != _runtimeEpoch) {
        return SharedFuture<ArmCommandResult>::failed(
            std::make_exception_ptr(failure(QStringLiteral("runtime_restarted"))));
    }
    for (const auto &entry : _observedResults) {
        if (entry.first == result.requestId()) {
            return entry.second;
        }
    }
    // Reached when newer submissions have pushed the entry out, so the final result can no longer
    // be looked up by request id.
    return SharedFuture<ArmCommandResult>::failed(
        std::make_exception_ptr(failure(QStringLiteral("command_observation_expired"))));
}

// Keeps the newest kObservedResultLimit submissions and drops the oldest first. Dropping an entry
// ends the lookup, not the command, whose dispatch holds the promise itself.
void ArmCommandCoordinator::_rememberObservedResult(const QString &requestId,
                                                    const SharedFuture<ArmCommandResult> &finalResult)
{
    _observedResults.append({requestId, finalResult});
    while (_observedResults.size() > kObservedResultLimit) {
        _observedResults.removeFirst();
    }
}

// Ends by throwing in every case; what varies is whether _onFailure hears of the error first. With
// a revision, a failure is reported at most once in a row for it. Without one, the revision
// comparison is skipped.
void ArmCommandCoordinator::_rethrowCommandError(std::exception_ptr error, std::optional<qint64> feedbackRevision)
{
    ArmCommandException exception = asArmCommandException(error);
    // Candidate rejections raised locally carry no connection scope. It is filled in here with the
    // present motion state, so receivers can judge them like those from the controller.
    if (exception.isCandidateRejection() && !exception.connectionScope()) {
        exception = ArmCommandException(exception.code(),
                                        ArmCommandFailureDetails{exception.resultType(), exception.requestId(),
                                                                 _connection.connectionScope(), _motionTargetActive,
                                                                 exception.deviceReason()});
    }
    // A newer command has been sent and this error leaves control intact, so reporting it would
    // put an outdated failure over the newer command's status.
    if (feedbackRevision && *feedbackRevision != _feedbackRevision && exception.preservesControl()) {
        throw exception;
    }
    if (!feedbackRevision || _reportedFailureRevision != feedbackRevision) {
        const QString &code = exception.code();
        // A cancelled candidate is an expected outcome and concerns its sender alone. An expired
        // one is passed on to the reporting below.
        if (isArmCandidateCancellation(code) && code != QLatin1String("candidate_expired")) {
            throw exception;
        }
        if (!isUnreportedCode(code)) {
            // Set before the callback, so a second failure of the same revision raised from inside
            // it is not reported again. Unreported codes leave the mark alone, and a real failure
            // of that revision can still get through.
            _reportedFailureRevision = feedbackRevision;
            if (_onFailure) {
                _onFailure(exception);
            }
        }
    }
    throw exception;
}

// The frozen anchor as JSON, for callers that fix a target's time reference themselves. It throws
// the same failures as _freezeAnchor.
QJsonObject ArmCommandCoordinator::freezeTargetAnchor() const
{
    const ArmTargetAnchor anchor = _freezeAnchor();
    return QJsonObject{{QStringLiteral("anchor_id"), anchor.anchorId},
                       {QStringLiteral("valid_for_ns"), anchor.validForNs}};
}

// Unlike _targetAnchor, it knows just the discrete lifetime and reads no command. With a lifetime
// of 300 and an anchor window of 500, the target gets 300. With a window of 200 it is refused as
// expired.
ArmTargetAnchor ArmCommandCoordinator::_freezeAnchor() const
{
    std::optional<QString> anchorId = _anchorId;
    if ((!anchorId || anchorId->isEmpty()) && _connectionAnchorUsable) {
        anchorId = _connection.anchorId();
    }
    const qint64 window = _anchorValidForNs != 0 ? _anchorValidForNs : _connection.validForNs();
    const qint64 ttl = _connection.discreteTargetTtlNs();
    if (!anchorId || anchorId->isEmpty() || ttl <= 0) {
        throw failure(QStringLiteral("target_ttl_unadvertised"));
    }
    // The target's window is always the advertised discrete lifetime, never the anchor's own.
    if (window <= 0 || window < ttl) {
        throw failure(QStringLiteral("device_time_anchor_expired"));
    }
    return {*anchorId, ttl};
}

// Fixes the anchor at admission, so a target that waits in the chain keeps the time reference it
// was given when it was sent. _targetAnchor prefers these values but checks them again before the
// write.
void ArmCommandCoordinator::_freezeDiscreteTarget(ArmWireCommand &command) const
{
    const QJsonValue enable = command.command.value(QLatin1String("enable"));
    // Switching off needs no anchor, the same exception that _buildCommandFrame makes.
    if (enable.isBool() && !enable.toBool()) {
        return;
    }
    const QString type = command.type();
    if (type != QLatin1String("move_once") && type != QLatin1String("set_gripper_torque") &&
        type != QLatin1String("set_gripper") && type != QLatin1String("set_screwdriver")) {
        return;
    }
    // An anchor frozen by the caller belongs to the moment its target was produced, and a newer
    // one would stretch the target's lifetime.
    if (command.client.frozenAnchorId) {
        return;
    }
    const ArmTargetAnchor anchor = _freezeAnchor();
    command.client.frozenAnchorId = anchor.anchorId;
    command.client.frozenValidForNs = anchor.validForNs;
}

bool ArmCommandCoordinator::isCurrentMotionTarget(const QJsonObject &operationId) const
{
    return _operations.isCurrentMotionTarget(operationId);
}

// Decides whether a rejected new move leaves the earlier one running while the arm changes mode.
// Every condition must be shown to hold: a missing session, motion, state or readiness callback
// gives false, and the rejection is then not treated as retained on this ground.
bool ArmCommandCoordinator::_retainsActiveTargetDuringModeHandoff(const QString &code) const
{
    if ((code != QLatin1String("NOT_ENABLED") && code != QLatin1String("MODE_CHANGE_REQUIRES_STOP")) ||
        !_motionTargetActive || !_operations.lastMotion() || !_activeSession) {
        return false;
    }
    const QJsonObject &motion = *_operations.lastMotion();
    const QString operationRuntime = motion.value(QLatin1String("runtime_id")).toString();
    // The last motion must come from the present runtime and session. After a reconnect its record
    // may remain although it no longer describes what this session controls.
    if (operationRuntime != _activeSession->runtimeId || _activeSession->runtimeId != _effectiveRuntimeId() ||
        _operations.motionAcceptedSessionId() != _activeSession->sessionId) {
        return false;
    }
    // A motion already reported as finished has no target left to retain.
    const QString finishedKey = ArmOperationTracker::finishedKey(operationRuntime, _activeSession->sessionId, motion);
    if (_operations.isReportedFinished(finishedKey) || _transportLost || _quiescing || !_isArmReady || !_isArmReady()) {
        return false;
    }
    if (!_latestState || !_latestStateAt) {
        return false;
    }
    // Measured on the steady clock, so a change of the system time cannot make an old state look
    // fresh. An age equal to the limit still passes.
    const auto age =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - *_latestStateAt);
    if (age > kModeHandoffStateFreshness) {
        return false;
    }
    return _modeHandoffStateHoldsTarget(code);
}

// Requires _latestState to be set, which the caller has checked. The state must first be healthy
// and complete. It must then either show the current motion running or date from before any state
// frame that could show it.
bool ArmCommandCoordinator::_modeHandoffStateHoldsTarget(const QString &code) const
{
    const QJsonObject &state = *_latestState;
    // A missing or non-numeric value is not zero, so absent fault flags are treated like a fault.
    const auto isZero = [](const QJsonValue &value) { return value.isDouble() && value.toDouble() == 0.0; };
    const QJsonObject detail = state.value(QLatin1String("operational_detail")).toObject();
    const QJsonObject driver = state.value(QLatin1String("driver")).toObject();
    const QJsonValue feedbackAge = state.value(QLatin1String("feedback_age_ms"));
    const QJsonArray joints = state.value(QLatin1String("joints")).toArray();
    // The flags must be the JSON value true; 1 or "true" does not pass. Each joint has to be
    // present, so a partial joint list fails as well.
    if (state.value(QLatin1String("runtime_id")).toString() != _effectiveRuntimeId() ||
        state.value(QLatin1String("operational")) != QJsonValue(true) || !jsonFiniteNumber(feedbackAge) ||
        feedbackAge.toDouble() < 0 || !state.value(QLatin1String("operational_detail")).isObject() ||
        detail.value(QLatin1String("feedback_fresh")) != QJsonValue(true) ||
        detail.value(QLatin1String("all_feedback_valid")) != QJsonValue(true) ||
        !state.value(QLatin1String("driver")).isObject() || !isZero(driver.value(QLatin1String("fault_flags"))) ||
        !isZero(driver.value(QLatin1String("active_fault_flags"))) ||
        !state.value(QLatin1String("execution")).isObject() || !state.value(QLatin1String("joints")).isArray() ||
        joints.size() != kArmJointCount) {
        return false;
    }
    for (const QJsonValue &joint : joints) {
        if (!joint.isObject() || joint.toObject().value(QLatin1String("valid")) != QJsonValue(true)) {
            return false;
        }
    }
    const QString enabledState =
        state.value(QLatin1String("execution")).toObject().value(QLatin1String("enabled_state")).toString();
    const QJsonValue operation = state.value(QLatin1String("operation"));
    const QJsonValue reportedId = operation.toObject().value(QLatin1String("operation_id"));
    // The state names the current motion, so it can be judged directly. NOT_ENABLED fits just a
    // MIXED enable state, halfway through the change. The other code, MODE_CHANGE_REQUIRES_STOP,
    // may also come with all joints enabled.
    if (operation.isObject() && reportedId.isObject() && isCurrentMotionTarget(reportedId.toObject())) {
        const QJsonObject running = operation.toObject();
        if (running.value(QLatin1String("active")) != QJsonValue(true) ||
            running.value(QLatin1String("state")).toString() != QLatin1String("RUNNING")) {
            return false;
        }
        if (code == QLatin1String("NOT_ENABLED")) {
            return enabledState == QLatin1String("MIXED");
        }
        return enabledState == QLatin1String("MIXED") || enabledState == QLatin1String("ALL_ENABLED");
    }
    // The state does not name this motion, which is acceptable only if no frame has come in since
    // the acceptance. Accepted at frame 40 and still at 40, the motion could not have been shown
    // yet. At 41 it should have been, so the target is not taken as held.
    if (_stateFrameCount != _operations.motionAcceptedAtFrame() || enabledState != QLatin1String("ALL_ENABLED")) {
        return false;
    }
    for (const QJsonValue &joint : joints) {
        const QJsonObject object = joint.toObject();
        // "enabled" wins whenever it is present, even if it is false; "enable" is read just in its
        // absence.
        const QJsonValue enabled = object.contains(QLatin1String("enabled")) ? object.value(QLatin1String("enabled"))
                                                                             : object.value(QLatin1String("enable"));
        if (enabled != QJsonValue(true)) {
            return false;
        }
    }
    return true;
}

} // namespace kestrix

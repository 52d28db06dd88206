// Time-limited targets of ArmCommandCoordinator: publishing a target on the serial chain so that it
// holds the chain only until its frame is written, accepting a result only while it is the newest
// observed one of its owner's channel, and reporting rejections a page found before sending.

#include "kestrix_gui_core/services/arm_command_coordinator.h"

#include "kestrix_gui_core/services/arm_command_wire.h"

namespace kestrix {

using ArmCommandWire::failure;

namespace {

bool isTargetCommand(const QString &type)
{
    return type == QLatin1String("move_once") || type == QLatin1String("set_gripper") ||
           type == QLatin1String("set_gripper_torque") || type == QLatin1String("set_screwdriver");
}

// An exception_ptr can be inspected only by rethrowing it, so the error must not be null. Only the
// two codes below count as dropped; another code or a foreign exception type gives false and stays
// reportable.
bool isDroppedTargetError(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ArmCommandException &exception) {
        return exception.code() == QLatin1String("command_result_timeout") ||
               exception.code() == QLatin1String("superseded_target_result");
    } catch (...) {
        return false;
    }
}

} // namespace

QCoro::Task<> ArmCommandCoordinator::publishTarget(QJsonObject command, TargetErrorCallback onError,
                                                   TargetResultCallback onResult, QString owner, PublishOptions options)
{
    return _publishTarget(ArmCommandWire::fromCallerCommand(std::move(command)), std::move(onError),
                          std::move(onResult), std::move(owner), std::move(options));
}

// The checks throw before any state changes. Owner generation, runtime epoch and submission number
// are then taken at the call, not when the chain gets to the target, so a change of owner or epoch
// during the wait shows up when they are compared again.
QCoro::Task<> ArmCommandCoordinator::_publishTarget(ArmWireCommand command, TargetErrorCallback onError,
                                                    TargetResultCallback onResult, QString owner,
                                                    PublishOptions options)
{
    const QString type = command.type();
    if (!isTargetCommand(type)) {
        throw failure(QStringLiteral("target_command_required"));
    }
    if (_quiescing) {
        throw failure(QStringLiteral("arm_quiescing"));
    }
    _freezeDiscreteTarget(command);
    const qint64 generation = _ownerGeneration(owner);
    const qint64 epoch = _runtimeEpoch;
    // Numbers follow the order of the calls, and reportInputRejection draws on the same counter:
    // with the counter at 7 this target becomes 8, and a rejection reported while it is pending
    // moves the counter to 9.
    const qint64 submission = ++_feedbackRevision;
    const QString channelKey = ArmTargetChannels::channelKey(owner, type);
    QCoro::Task<> queued = _serialized([=, this] {
        return _publishStep(command, submission, owner, generation, epoch, channelKey, onError, onResult, options);
    });
    co_await queued;
}

// Separates two ends of one dispatch: the task finishes when `written` does, which frees the
// chain, while the reply arrives later through the callback on `outcome`. This coroutine's frame
// may be gone by then, so the callback captures everything by value.
QCoro::Task<> ArmCommandCoordinator::_publishStep(ArmWireCommand frozen, qint64 submission, QString owner,
                                                  qint64 ownerGeneration, qint64 runtimeEpoch, QString channelKey,
                                                  TargetErrorCallback onError, TargetResultCallback onResult,
                                                  PublishOptions options)
{
    const QPointer<ArmCommandCoordinator> self(this);
    const SharedPromise<> written;
    DispatchOptions dispatch;
    dispatch.isCurrentInput = options.isCurrentInput;
    dispatch.onWritten = [written, onWritten = options.onWritten] {
        if (onWritten) {
            onWritten();
        }
        written.complete();
    };
    dispatch.acceptsObservation = [self, channelKey, submission, owner, ownerGeneration, runtimeEpoch] {
        return self && self->_acceptsTargetObservation(channelKey, submission, owner, ownerGeneration, runtimeEpoch);
    };
    const SharedFuture<ArmCommandResult> outcome =
        _dispatchCommand(false, std::move(frozen), submission, owner, ownerGeneration, runtimeEpoch,
                         std::move(dispatch));
    const bool observeAll = options.observeAllResults;
    outcome.onFinished([self, outcome, written, onError, onResult, owner, ownerGeneration, runtimeEpoch, observeAll] {
        if (!written.isCompleted()) {
            // Stopped before its frame was written: that is the publication's own failure.
            written.completeError(outcome.error());
            // Neither callback runs here. The error leaves through the await at the end of this
            // step and reaches whoever awaits the publication, so it is reported once.
            return;
        }
        const bool current = self && self->_isCurrentPublication(owner, ownerGeneration, runtimeEpoch);
        if (!outcome.hasError()) {
            // A result for a released owner or an older epoch is dropped unless observeAllResults
            // is set. _sendTarget sets it because after the write its promise is completed only
            // from these two callbacks; a dropped reply would leave its caller waiting.
            if ((observeAll || current) && onResult) {
                onResult(outcome.result());
            }
            return;
        }
        if (!observeAll && (!current || isDroppedTargetError(outcome.error()))) {
            return;
        }
        if (onError) {
            onError(outcome.error());
        }
    });
    // The chain is held only until the frame is written; the reply is awaited outside it.
    const SharedFuture<> writing = written.future();
    co_await writing;
}

bool ArmCommandCoordinator::_isCurrentPublication(const QString &owner, qint64 ownerGeneration,
                                                  qint64 runtimeEpoch) const
{
    // An owner without an entry counts as generation 0, so a publication made at generation 0
    // stays current until an entry with another number appears.
    return !_disposed && _ownerGenerations.value(owner, 0) == ownerGeneration && _runtimeEpoch == runtimeEpoch;
}

bool ArmCommandCoordinator::_acceptsTargetObservation(const QString &channelKey, qint64 submission,
                                                      const QString &owner, qint64 ownerGeneration, qint64 runtimeEpoch)
{
    // Ownership is tested first so that a target of a released owner or an earlier epoch does not
    // reach observe() and count as the newest of its channel.
    if (!_isCurrentPublication(owner, ownerGeneration, runtimeEpoch)) {
        return false;
    }
    return _targets.observe(channelKey, submission);
}

QCoro::Task<ArmCommandResult> ArmCommandCoordinator::sendTarget(QJsonObject command, std::function<void()> onWritten,
                                                                QString owner)
{
    return _sendTarget(ArmCommandWire::fromCallerCommand(std::move(command)), std::move(onWritten), std::move(owner));
}

QCoro::Task<ArmCommandResult> ArmCommandCoordinator::_sendTarget(ArmWireCommand command,
                                                                 std::function<void()> onWritten, QString owner)
{
    if (command.type() != QLatin1String("move_once")) {
        throw failure(QStringLiteral("target_command_required"));
    }
    const QPointer<ArmCommandCoordinator> self(this);
    const qint64 generation = _ownerGeneration(owner);
    const qint64 epoch = _runtimeEpoch;
    // Predicts the number _publishTarget will take. This holds because a QCoro task runs at once
    // up to its first suspension and nothing is awaited in between: at 7, both this value and the
    // increment there give 8.
    const qint64 submission = _feedbackRevision + 1;
    const SharedPromise<ArmCommandResult> result;
    const auto onResult = [self, result, owner, generation, epoch](const ArmCommandResult &accepted) {
        if (self && self->_ownerGenerations.value(owner, 0) == generation && self->_runtimeEpoch == epoch) {
            self->_motionTargetActive = true;
        }
        result.complete(accepted);
    };
    const auto onError = [self, result, submission](std::exception_ptr error) {
        // Dropped targets, and any error once the coordinator is gone, are passed on unchanged.
        // Others go through _rethrowCommandError, which has to throw: the catch block is what
        // completes the promise on that path.
        if (!self || isDroppedTargetError(error)) {
            result.completeError(error);
            return;
        }
        try {
            self->_rethrowCommandError(error, submission);
        } catch (...) {
            result.completeError(std::current_exception());
        }
    };
    PublishOptions options;
    options.observeAllResults = true;
    options.onWritten = std::move(onWritten);
    QCoro::Task<> publishing = _publishTarget(std::move(command), onError, onResult, owner, std::move(options));
    co_await publishing;
    const SharedFuture<ArmCommandResult> answer = result.future();
    co_return co_await answer;
}

ArmTargetInputEpoch ArmCommandCoordinator::targetInputEpoch() const
{
    return {_runtimeEpoch, _inputFenceGeneration};
}

ArmTargetAnchor ArmCommandCoordinator::freezeDiscreteAnchor() const
{
    return _freezeAnchor();
}

QCoro::Task<ArmCommandResult> ArmCommandCoordinator::writeTarget(ArmWireCommand command, QString owner,
                                                                 const QObject *writer,
                                                                 std::function<void()> onWritten)
{
    const QPointer<ArmCommandCoordinator> self(this);
    // The writer is noted when the frame is written, not when the target is queued, so a target
    // that fails before that leaves the last writer as it was. A writer destroyed meanwhile
    // arrives as null through its QPointer.
    auto noteWriter = [self, writer = QPointer<const QObject>(writer), onWritten = std::move(onWritten)] {
        if (self) {
            self->_targets.noteWriter(writer);
        }
        if (onWritten) {
            onWritten();
        }
    };
    return _sendTarget(std::move(command), std::move(noteWriter), std::move(owner));
}

bool ArmCommandCoordinator::isLastTargetWriter(const QObject *writer) const
{
    return _targets.isLastWriter(writer);
}

QCoro::Task<> ArmCommandCoordinator::waitForTargetStopped(QJsonObject operationId, std::chrono::milliseconds limit)
{
    OperationWait wait;
    wait.limit = limit;
    wait.requireStopConfirmed = true;
    QCoro::Task<ArmOperationStopResult> polling = _waitForOperation(std::move(operationId), std::move(wait));
    co_await polling;
}

// Errors that are not candidate rejections are ignored, as is any error after disposal. For the
// rest the revision moves even when no failure handler is set, and it moves before the handler
// runs.
void ArmCommandCoordinator::reportInputRejection(const ArmCommandException &error)
{
    if (_disposed || !error.isCandidateRejection()) {
        return;
    }
    // Any earlier submission's late report is outdated from here on.
    ++_feedbackRevision;
    if (_onFailure) {
        _onFailure(
            ArmCommandException(error.code(), ArmCommandFailureDetails{error.resultType(), error.requestId(), QString(),
                                                                       _motionTargetActive, std::nullopt}));
    }
}

} // namespace kestrix

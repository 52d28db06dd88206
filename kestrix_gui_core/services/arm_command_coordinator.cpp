/*
 * Ties one arm's message link to the requests waiting on it and to what is known of the device:
 * runtime, session, time anchor and latest state. Messages are sorted in _handleMessage, which
 * updates that knowledge and passes results to the waiting request by request_id; state frames
 * take their own path through _handleStateFrame to the proofs and listeners. A lost stream, a
 * changed runtime and disposal each fail the open requests with a code that names the cause.
 * Owners are cancelled by generation numbers, which releaseOwner raises and _throwIfOwnerCancelled
 * compares.
 */
#include "kestrix_gui_core/services/arm_command_coordinator.h"

#include "kestrix_gui_core/services/arm_command_wire.h"
#include "kestrix_gui_core/services/arm_target_session.h"

namespace kestrix {

using ArmCommandWire::failure;

namespace {

bool isTerminalOperationState(const QString &state)
{
    return state == QLatin1String("SUCCEEDED") || state == QLatin1String("FAILED") ||
           state == QLatin1String("CANCELED") || state == QLatin1String("INTERRUPTED");
}

} // namespace

// _stateEpoch reads the member _connection, because the parameter has been moved from by then;
// members are initialised in declaration order, so _connection has to be declared before it. The
// link is bound last, when the members its handlers use exist.
ArmCommandCoordinator::ArmCommandCoordinator(RobotCommunicator *communicator, ArmConnection connection,
                                             ArmReadyCallback isArmReady, AcceptedCallback onAccepted,
                                             FailureCallback onFailure, Timings timings, QObject *parent)
    : QObject(parent), _timings(timings), _requests(timings.replyTimeout), _connection(std::move(connection)),
      _isArmReady(std::move(isArmReady)), _onAccepted(std::move(onAccepted)), _onFailure(std::move(onFailure)),
      _sessionPreparation(timings.sessionRetryDelay, [this] { return _prepareSessionOnce(); }),
      _stateEpoch(_connection.stateEpoch())
{
    _bindCommunicator(communicator);
}

ArmCommandCoordinator::~ArmCommandCoordinator()
{
    // Waiters hold only shared results, never this object: failing them here lets every suspended
    // step end with a clear code instead of waiting for its time-out.
    if (!_disposed) {
        // Set before the waiters are failed, so that code resumed by it gets coordinator_disposed
        // from _request instead of starting a new request.
        _disposed = true;
        _sessionPreparation.stop();
        _clearSession();
        _requests.failAll(QStringLiteral("coordinator_disposed"));
        _stateProofs.failAll(QStringLiteral("coordinator_disposed"));
        _unbindCommunicator();
    }
}

bool ArmCommandCoordinator::supportsTfLimits() const
{
    return _connection.tfLimitsContract() == QStringLiteral("kestrix.tf_limits.v1");
}

void ArmCommandCoordinator::_bindCommunicator(RobotCommunicator *communicator)
{
    _requests.setLink(communicator);
    if (!communicator) {
        return;
    }
    _linkConnections.append(
        connect(communicator, &RobotCommunicator::messageReceived, this, &ArmCommandCoordinator::_handleMessage));
    _linkConnections.append(
        connect(communicator, &RobotCommunicator::stateReceived, this, &ArmCommandCoordinator::_handleStateFrame));
    _linkConnections.append(connect(communicator, &RobotCommunicator::rawStreamFailed, this, [this] {
        // Marked before the failures go out, so that code reacting to one already finds the old
        // anchor gone.
        _markTransportLost();
        _requests.failAll(QStringLiteral("command_result_stream_error"));
    }));
    _linkConnections.append(connect(communicator, &RobotCommunicator::rawStreamEnded, this, [this] {
        _markTransportLost();
        _requests.failAll(QStringLiteral("command_result_stream_closed"));
    }));
}

void ArmCommandCoordinator::_unbindCommunicator()
{
    for (const auto &connection : std::as_const(_linkConnections)) {
        disconnect(connection);
    }
    _linkConnections.clear();
}

void ArmCommandCoordinator::_handleMessage(const QJsonObject &message)
{
    const QJsonValue anchor = message.value(QLatin1String("time_anchor"));
    if (message.value(QLatin1String("type")).toString() == QLatin1String("session_hello") ||
        message.value(QLatin1String("kind")).toString() == QLatin1String("session_hello")) {
        if (const auto runtimeId = ArmCommandWire::text(message.value(QLatin1String("runtime_id")))) {
            _runtimeId = *runtimeId;
        }
        if (anchor.isObject()) {
            _takeAnchor(anchor.toObject());
        }
        return;
    }
    if (message.value(QLatin1String("type")).toString() == QLatin1String("time_anchor")) {
        if (anchor.isObject()) {
            _takeAnchor(anchor.toObject());
        }
        return;
    }
    const QString kind = ArmCommandWire::messageKind(message);
    if (kind == QLatin1String("operation_event")) {
        _noteOperationEvent(message);
        return;
    }
    if (!ArmCommandWire::isResultKind(kind)) {
        return;
    }
    // Taken before delivery, so that code woken by the reply works with the anchor that came with
    // it. A result without a string request_id still updates the anchor but wakes nobody.
    if (anchor.isObject()) {
        _takeAnchor(anchor.toObject());
    }
    const QJsonValue requestId = message.value(QLatin1String("request_id"));
    if (!requestId.isString()) {
        return;
    }
    _requests.deliver(requestId.toString(), message);
}

void ArmCommandCoordinator::_takeAnchor(const QJsonObject &anchor)
{
    if (const auto anchorId = ArmCommandWire::text(anchor.value(QLatin1String("anchor_id")))) {
        _anchorId = *anchorId;
    }
    if (const auto deviceTime = ArmCommandWire::integer(anchor.value(QLatin1String("device_t_anchor")))) {
        _deviceTAnchor = *deviceTime;
    }
    if (const auto validFor = ArmCommandWire::integer(anchor.value(QLatin1String("valid_for_ns")))) {
        _anchorValidForNs = *validFor;
    }
}

void ArmCommandCoordinator::_noteOperationEvent(const QJsonObject &message)
{
    // Events of an earlier runtime or session are dropped, since the key below joins runtime,
    // session and operation id.
    if (!_activeSession || message.value(QLatin1String("runtime_id")).toString() != _effectiveRuntimeId() ||
        message.value(QLatin1String("session_id")).toString() != _activeSession->sessionId) {
        return;
    }
    const QJsonValue operationId = message.value(QLatin1String("operation_id"));
    if (!ArmCommandWire::isValidOperationId(operationId) ||
        !isTerminalOperationState(message.value(QLatin1String("state")).toString())) {
        return;
    }
    _operations.noteReportedFinished(
        ArmOperationTracker::finishedKey(_effectiveRuntimeId(), _activeSession->sessionId, operationId.toObject()));
}

void ArmCommandCoordinator::_handleStateFrame(const QJsonObject &frame)
{
    const QJsonValue serial = frame.value(QLatin1String("serial_number"));
    if (!serial.isString() || serial.toString() != _connection.serial()) {
        return;
    }
    const QString knownRuntimeId = _effectiveRuntimeId();
    // A mismatch rejects the frame only when both sides name a runtime; a frame without runtime_id
    // is accepted.
    if (!knownRuntimeId.isEmpty() && frame.contains(QLatin1String("runtime_id")) &&
        frame.value(QLatin1String("runtime_id")).toString() != knownRuntimeId) {
        return;
    }
    // Stored before the proofs and the signal, so that their receivers already see this frame as
    // the latest. The time comes from the steady clock, which changes to the system time do not
    // move.
    _latestState = frame;
    _latestStateAt = std::chrono::steady_clock::now();
    ++_stateFrameCount;
    _applyLateRelease(frame);
    const auto anchorId = ArmCommandWire::text(frame.value(QLatin1String("anchor_id")));
    const auto deviceTime = ArmCommandWire::integer(frame.value(QLatin1String("device_t_anchor")));
    // Unlike _takeAnchor, which takes each field on its own, this changes id and time only
    // together; the validity alone may keep its earlier value.
    if (anchorId && deviceTime) {
        _anchorId = *anchorId;
        _deviceTAnchor = *deviceTime;
        if (const auto validFor = ArmCommandWire::integer(frame.value(QLatin1String("valid_for_ns")))) {
            _anchorValidForNs = *validFor;
        }
    }
    if (!_stateFramesClosed) {
        _stateProofs.offer(frame);
        emit stateFrameAccepted(frame);
    }
}

void ArmCommandCoordinator::_markTransportLost()
{
    if (_disposed) {
        return;
    }
    // The runtime id is kept, so frames arriving later are still checked against it, but the
    // anchor is dropped whole.
    _transportLost = true;
    _sessionPreparation.forget();
    _anchorId.reset();
    _deviceTAnchor = 0;
    _anchorValidForNs = 0;
    _connectionAnchorUsable = false;
}

// This is no coroutine itself, so after disposal the exception is thrown at the call, not when the
// task is awaited.
QCoro::Task<QJsonObject> ArmCommandCoordinator::_request(QString requestId, FrameWriter writer)
{
    if (_disposed) {
        throw failure(QStringLiteral("coordinator_disposed"));
    }
    return _requests.request(std::move(requestId), std::move(writer));
}

QString ArmCommandCoordinator::_effectiveRuntimeId() const
{
    // An id learned from a hello or from invalidateForRuntimeChange replaces that of the
    // connection. An empty one turns off the runtime test in _handleStateFrame.
    return _runtimeId.value_or(_connection.runtimeId());
}

// A caller that holds generation 0 is cancelled once releaseOwner has raised the number to 1,
// because _throwIfOwnerCancelled then finds 1 instead of 0.
qint64 ArmCommandCoordinator::_ownerGeneration(const QString &owner)
{
    auto entry = _ownerGenerations.find(owner);
    if (entry == _ownerGenerations.end()) {
        entry = _ownerGenerations.insert(owner, 0);
    }
    return entry.value();
}

void ArmCommandCoordinator::_throwIfOwnerCancelled(const QString &owner, qint64 generation) const
{
    if (_ownerGenerations.value(owner, 0) != generation) {
        throw failure(QStringLiteral("motion_command_cancelled"));
    }
}

QCoro::Task<bool> ArmCommandCoordinator::releaseOwner(QString owner)
{
    if (_activeSession && _activeSession->owner == owner) {
        _motionTargetActive = false;
    }
    // Raised and not reset, so a generation handed out earlier does not become valid again.
    _ownerGenerations[owner] = _ownerGenerations.value(owner, 0) + 1;
    _operations.releaseOwner(owner);
    co_return true;
}

void ArmCommandCoordinator::invalidateForRuntimeChange(const QString &runtimeId, const QString &stateEpoch)
{
    if (_disposed || runtimeId.isEmpty() || stateEpoch.isEmpty() ||
        (runtimeId == _effectiveRuntimeId() && stateEpoch == _stateEpoch)) {
        return;
    }
    ++_runtimeEpoch;
    _runtimeId = runtimeId;
    _stateEpoch = stateEpoch;
    _clearSession();
    _connectionAnchorUsable = false;
    _transportLost = false;
    _shutdownStateSeq.reset();
    _disableConfirmed = false;
    _operations.clearRunning();
    _terminalOperation.reset();
    _motionTargetActive = false;
    _operations.forgetLastMotion();
    _latestState.reset();
    ++_feedbackRevision;
    _requests.failAll(QStringLiteral("runtime_restarted"));
    // Comes after failAll, so that a request made by the new preparation is not failed with the
    // old ones.
    _sessionPreparation.restartIfWanted();
}

QCoro::Task<> ArmCommandCoordinator::dispose()
{
    if (_disposed) {
        co_return;
    }
    // Also makes the destructor skip its own clean-up, and a second call return at once.
    _disposed = true;
    _sessionPreparation.stop();
    _clearSession();
    _requests.failAll(QStringLiteral("coordinator_disposed"));
    _stateProofs.failAll(QStringLiteral("coordinator_disposed"));
    _unbindCommunicator();
    _stateFramesClosed = true;
}

} // namespace kestrix

// The control session of ArmCommandCoordinator: opening, resuming and reopening it (its preparation
// and retry are ArmSessionPreparation's, the answers' checks ArmSessionHandshake's), and rebinding the coordinator to a new arm record, callbacks or link.

#include "kestrix_gui_core/services/arm_command_coordinator.h"

#include "kestrix_gui_core/services/arm_command_owners.h"
#include "kestrix_gui_core/services/arm_command_wire.h"
#include "kestrix_gui_core/services/arm_session_handshake.h"

namespace kestrix {

using ArmCommandWire::failure;

// Disposal is reported through a future that has already failed, not a throw, so a caller handles
// this refusal the same way as a preparation that fails later.
SharedFuture<> ArmCommandCoordinator::prepareSession()
{
    if (_disposed) {
        return SharedFuture<>::failed(std::make_exception_ptr(failure(QStringLiteral("coordinator_disposed"))));
    }
    return _sessionPreparation.prepare();
}

// The session that comes back is dropped here because _openSession has already stored it in
// _activeSession; callers only need to know that the step succeeded or threw.
QCoro::Task<> ArmCommandCoordinator::_prepareSessionOnce()
{
    QCoro::Task<SessionPtr> ensured = _ensureSession(ArmCommandOwners::guiPrefix());
    co_await ensured;
}

// Picks one of three ways: a session on a working link is returned as it is, no session means
// opening one, and a session whose link was lost is resumed. The owner matters only when opening;
// a session that already exists is returned or resumed whatever owner is passed in.
QCoro::Task<ArmCommandCoordinator::SessionPtr> ArmCommandCoordinator::_ensureSession(QString owner)
{
    const QPointer<ArmCommandCoordinator> self(this);
    while (true) {
        if (_activeSession && !_transportLost) {
            // A copy: QCoro's task would move the named member out and drop the session.
            SessionPtr current = _activeSession;
            co_return current;
        }
        if (!_activeSession) {
            QCoro::Task<SessionPtr> opening = _openSession(owner);
            co_return co_await opening;
        }
        const SessionPtr session = _activeSession;
        RobotCommunicator *const link = _requests.link();
        std::optional<ArmCommandException> refusal;
        try {
            QCoro::Task<SessionPtr> resuming = _resumeSession(session);
            co_return co_await resuming;
        } catch (const ArmCommandException &error) {
            refusal = error;
        }
        // Only a refusal that calls for reopening leads to a new session, and only while the link,
        // the session and the lost state are still those the resume started with. If something
        // else replaced them during the wait, the refusal is thrown instead of clearing the newer
        // session. The self test comes first because the later ones read members.
        if (!self || !ArmSessionHandshake::requiresReopen(refusal->code()) || _requests.link() != link || _activeSession != session ||
            !_transportLost) {
            throw *refusal;
        }
        // With _activeSession empty, the next pass of the loop takes the opening branch.
        _clearSession();
    }
}

// Link and runtime epoch are noted before the request and compared after it, since both can change
// while the coroutine is suspended. The session becomes visible to the rest of the coordinator
// only after that comparison.
QCoro::Task<ArmCommandCoordinator::SessionPtr> ArmCommandCoordinator::_openSession(QString owner)
{
    const QPointer<ArmCommandCoordinator> self(this);
    RobotCommunicator *const link = _requests.link();
    const qint64 epoch = _runtimeEpoch;
    const QString requestId = ArmRequestChannel::nextRequestId();
    const QString runtimeId = _effectiveRuntimeId();
    // Checked before anything is written, so an unknown runtime costs no request.
    if (!ArmCommandWire::isRuntimeId(runtimeId)) {
        throw failure(QStringLiteral("runtime_id_unknown"));
    }
    const QString frame = ArmCommandWire::sessionOpenFrame(_connection, owner, runtimeId, requestId);
    QCoro::Task<QJsonObject> request = _request(requestId, [this, frame] { return _requests.write(frame); });
    const QJsonObject reply = co_await request;
    auto session = std::make_shared<ActiveSession>(ArmSessionHandshake::openedSession(reply, owner, runtimeId));
    // An answer that belongs to an earlier link or runtime must not be installed as the current
    // session. The same code is thrown when the coordinator was disposed or destroyed meanwhile.
    if (!self || _disposed || _runtimeEpoch != epoch || _requests.link() != link) {
        throw failure(QStringLiteral("runtime_restarted"));
    }
    _activeSession = session;
    _transportLost = false;
    co_return session;
}

// On success the same session object stays active and only the lost mark is lowered. Pointer
// comparisons such as _maintenanceSession against _activeSession therefore still hold after a
// resume, whereas a reopened session would fail them.
QCoro::Task<ArmCommandCoordinator::SessionPtr> ArmCommandCoordinator::_resumeSession(SessionPtr session)
{
    const QPointer<ArmCommandCoordinator> self(this);
    RobotCommunicator *const link = _requests.link();
    const qint64 epoch = _runtimeEpoch;
    const QString requestId = ArmRequestChannel::nextRequestId();
    const QString frame = ArmCommandWire::resumeFrame(_connection, *session, requestId);
    QCoro::Task<QJsonObject> request = _request(requestId, [this, frame] { return _requests.write(frame); });
    const QJsonObject reply = co_await request;
    ArmSessionHandshake::checkResumed(reply, *session);
    if (!self || _disposed || _runtimeEpoch != epoch || _requests.link() != link) {
        throw failure(QStringLiteral("runtime_restarted"));
    }
    _transportLost = false;
    co_return session;
}

// Leaves _transportLost alone, so each caller has to settle it: _openSession lowers it on success,
// and rebindCommunicator does so itself.
void ArmCommandCoordinator::_clearSession()
{
    // Must be read before the reset below. Dropping a real session makes the connection's anchor
    // unusable until rebindConnection supplies a new record; with no session to drop, the flag
    // ends up true.
    const bool hadSession = _activeSession != nullptr;
    _activeSession.reset();
    _operations.clearBindings();
    _anchorId.reset();
    _deviceTAnchor = 0;
    _anchorValidForNs = 0;
    _connectionAnchorUsable = !hadSession;
}

void ArmCommandCoordinator::rebindConnection(ArmConnection connection)
{
    if (_disposed) {
        return;
    }
    // The record is moved first and the fields are then read from the member, because the
    // parameter is no longer usable after the move.
    _connection = std::move(connection);
    _runtimeId = _connection.runtimeId();
    _stateEpoch = _connection.stateEpoch();
    _anchorId = _connection.anchorId();
    _deviceTAnchor = _connection.deviceTAnchor();
    _anchorValidForNs = _connection.validForNs();
    _connectionAnchorUsable = true;
}

void ArmCommandCoordinator::rebindCallbacks(AcceptedCallback onAccepted, FailureCallback onFailure,
                                            ArmReadyCallback isArmReady)
{
    if (_disposed) {
        return;
    }
    _onAccepted = std::move(onAccepted);
    _onFailure = std::move(onFailure);
    _isArmReady = std::move(isArmReady);
}

// Contains no suspension point, so the whole switch runs in one go. Unless a disable was
// confirmed, the session is kept and marked as lost, and the next _ensureSession tries to resume
// it over the new link.
QCoro::Task<> ArmCommandCoordinator::rebindCommunicator(RobotCommunicator *communicator)
{
    if (_disposed || communicator == _requests.link()) {
        co_return;
    }
    // Emptied before the new link is bound, with the old handles kept aside, so the loop at the
    // end disconnects the old subscriptions only.
    const QList<QMetaObject::Connection> oldSubscriptions = std::exchange(_linkConnections, {});
    // Set before the pending requests fail, so code that resumes on that failure already sees the
    // link as lost.
    _transportLost = true;
    _requests.failAll(QStringLiteral("command_result_stream_closed"));
    if (_disableConfirmed) {
        // The arm was proven disabled on the old link: the new link starts from a fresh session.
        _clearSession();
        _transportLost = false;
        _quiescing = false;
        _disableConfirmed = false;
        _operations.clearRunning();
    }
    _bindCommunicator(communicator);
    _sessionPreparation.restartIfWanted();
    for (const auto &subscription : oldSubscriptions) {
        disconnect(subscription);
    }
}

} // namespace kestrix

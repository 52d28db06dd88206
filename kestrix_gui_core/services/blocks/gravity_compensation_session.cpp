/*
 * Starts gravity compensation on the arm, waits until the controller names the operation, and
 * later ends that operation. The start result, the acknowledgement and the cancel attempt are
 * shared futures, so several callers can await one exchange without sending it again. The
 * operation id, stored when a wait for the acknowledgement succeeds, decides how the ending works:
 * with it that operation is cancelled, without it the arm is stopped and held.
 */
#include "kestrix_gui_core/services/blocks/gravity_compensation_session.h"

#include "kestrix_gui_core/models/arm_command_exception.h"
#include "kestrix_gui_core/services/arm_command_coordinator.h"

namespace kestrix {

GravityCompensationSession::GravityCompensationSession(ArmCommandCoordinator *coordinator, QString owner,
                                                       SharedFuture<ArmCommandResult> startResult)
    : _coordinator(coordinator), _owner(std::move(owner)), _startResult(std::move(startResult))
{
}

std::shared_ptr<GravityCompensationSession> GravityCompensationSession::start(ArmCommandCoordinator *coordinator,
                                                                              QString owner)
{
    SharedFuture<ArmCommandResult> sent =
        share(coordinator->send(QJsonObject{{"type", "start_gravity_compensation"}}, owner));
    return std::make_shared<GravityCompensationSession>(coordinator, std::move(owner), std::move(sent));
}

ArmCommandCoordinator *GravityCompensationSession::coordinator() const
{
    return _coordinator;
}

// The pointer turns null when the coordinator is destroyed, which can happen during any await, so
// it is checked again at each use. The reference must not be kept across a suspension.
ArmCommandCoordinator &GravityCompensationSession::_require(const QPointer<ArmCommandCoordinator> &coordinator)
{
    if (!coordinator) {
        throw ArmCommandException(QStringLiteral("coordinator_disposed"));
    }
    return *coordinator;
}

// Members are used again after the await, so the caller has to keep the handle alive until the
// wait ends.
QCoro::Task<QJsonObject> GravityCompensationSession::waitForAcknowledgement()
{
    // Returned as copies: QCoro moves from a non-const lvalue given to co_return, which would empty the id.
    if (_operationId) {
        co_return QJsonObject(*_operationId);
    }
    // One acknowledgement for every waiter: a failed start fails all of them alike.
    if (!_acknowledgement.isValid()) {
        _acknowledgement = share(_acknowledge(_coordinator, _startResult));
    }
    const SharedFuture<ArmCommandResult> acknowledgement = _acknowledgement;
    const ArmCommandResult outcome = co_await acknowledgement;
    const std::optional<QJsonObject> acknowledged = outcome.validOperationId();
    if (!acknowledged) {
        throw ArmCommandException(QStringLiteral("missing_operation_id"));
    }
    // Several waiters can resume from the same outcome; the first one stores the id and the others
    // find it set.
    if (!_operationId) {
        _operationId = *acknowledged;
    }
    co_return QJsonObject(*_operationId);
}

QCoro::Task<ArmCommandResult> GravityCompensationSession::_acknowledge(QPointer<ArmCommandCoordinator> coordinator,
                                                                       SharedFuture<ArmCommandResult> started)
{
    const ArmCommandResult submitted = co_await started;
    const SharedFuture<ArmCommandResult> outcome = _require(coordinator).observeCommand(submitted);
    co_return co_await outcome;
}

QCoro::Task<> GravityCompensationSession::cancelAndConfirm()
{
    // The id is set by `waitForAcknowledgement` alone, so this branch is also taken after a failed
    // start or when nobody has waited yet.
    if (!_operationId) {
        QCoro::Task<> held = _require(_coordinator).stopAndHold();
        co_await held;
        co_return;
    }
    const QJsonObject cancelled = *_operationId;
    if (!_cancelAttempt.isValid()) {
        _cancelAttempt = share(_cancel(_coordinator, cancelled, _owner));
    }
    const SharedFuture<ArmCommandResult> attempt = _cancelAttempt;
    try {
        co_await attempt;
    } catch (...) {
        // Another waiter of the same failed attempt may already have cleared it and a newer
        // attempt may be in its place; that one must not be dropped.
        if (_cancelAttempt.sameAs(attempt)) {
            _cancelAttempt = {};
        }
        throw;
    }
    // The answer to the cancel is not yet the stop, so the stop is awaited separately. After a
    // successful cancel the attempt is kept, and a repeated call comes straight to this wait.
    QCoro::Task<ArmOperationStopResult> stopped = _require(_coordinator).waitForOperationStopped(cancelled, _owner);
    co_await stopped;
}

QCoro::Task<ArmCommandResult> GravityCompensationSession::_cancel(QPointer<ArmCommandCoordinator> coordinator,
                                                                  QJsonObject operationId, QString owner)
{
    QCoro::Task<ArmCommandResult> sent = _require(coordinator).cancelOperation(operationId, owner);
    const ArmCommandResult submitted = co_await sent;
    const SharedFuture<ArmCommandResult> outcome = _require(coordinator).observeCommand(submitted);
    co_return co_await outcome;
}

} // namespace kestrix

#pragma once

#include "kestrix_gui_core/models/arm_command_result.h"
#include "kestrix_gui_core/utils/shared_future.h"

#include <QJsonObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace kestrix {

class ArmCommandCoordinator;

// The handle of one gravity-compensation (zero-gravity) operation of one owner: the start command's
// pending result, the operation id once the controller acknowledged it, and the one cancel attempt in
// flight. Made by the block program executor for a zero-gravity block and by the block page for its own
// zero-gravity mode; shared between them (the page takes over the executor's at the end of a run), so it
// is held by `std::shared_ptr`. Event loop only; it does not own the coordinator.
class GravityCompensationSession {
public:
    GravityCompensationSession(ArmCommandCoordinator *coordinator, QString owner,
                               SharedFuture<ArmCommandResult> startResult);

    // Sends {"type": "start_gravity_compensation"} for the owner without waiting and wraps its result.
    static std::shared_ptr<GravityCompensationSession> start(ArmCommandCoordinator *coordinator, QString owner);

    ArmCommandCoordinator *coordinator() const;
    const QString &owner() const { return _owner; }
    const std::optional<QJsonObject> &operationId() const { return _operationId; }

    // The operation id the controller acknowledged; a failed start fails every wait the same way
    // ("missing_operation_id" when the outcome names no operation).
    QCoro::Task<QJsonObject> waitForAcknowledgement();
    // Ends the operation: cancelled and its stop confirmed, or, while its id is unknown, the arm stopped
    // and held. A failed cancel is forgotten so that the next call sends a new one; a sent one is not
    // sent again.
    QCoro::Task<> cancelAndConfirm();

private:
    // Free of `this`: the shared outcomes may outlive the handle.
    static QCoro::Task<ArmCommandResult> _acknowledge(QPointer<ArmCommandCoordinator> coordinator,
                                                      SharedFuture<ArmCommandResult> started);
    static QCoro::Task<ArmCommandResult> _cancel(QPointer<ArmCommandCoordinator> coordinator,
                                                 QJsonObject operationId, QString owner);
    static ArmCommandCoordinator &_require(const QPointer<ArmCommandCoordinator> &coordinator);

    QPointer<ArmCommandCoordinator> _coordinator;
    QString _owner;
    SharedFuture<ArmCommandResult> _startResult;
    SharedFuture<ArmCommandResult> _acknowledgement;
    std::optional<QJsonObject> _operationId;
    SharedFuture<ArmCommandResult> _cancelAttempt;
};

} // namespace kestrix

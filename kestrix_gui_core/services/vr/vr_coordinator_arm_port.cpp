/*
 * Forwards VR calls to an arm's command coordinator, which it watches through a guarded pointer.
 * Commands obtain the coordinator through _live() and fail once it is gone, whereas reading the
 * tool id and reporting a rejection tolerate its absence.
 */
#include "kestrix_gui_core/services/vr/vr_coordinator_arm_port.h"

namespace kestrix {

ArmCommandCoordinator &VrCoordinatorArmPort::_live() const
{
    // The pointer clears itself when the coordinator is destroyed; the second test covers one that
    // is disposed but still exists.
    if (!_coordinator || _coordinator->isDisposed()) {
        throw ArmCommandException(QStringLiteral("coordinator_disposed"));
    }
    return *_coordinator;
}

QString VrCoordinatorArmPort::toolId() const
{
    return _coordinator ? _coordinator->connection().toolId() : QString();
}

QCoro::Task<> VrCoordinatorArmPort::publishTarget(QJsonObject command,
                                                  ArmCommandCoordinator::TargetErrorCallback onError,
                                                  ArmCommandCoordinator::TargetResultCallback onResult, QString owner,
                                                  ArmTargetPublishOptions options)
{
    QCoro::Task<> publishing = _live().publishTarget(std::move(command), std::move(onError), std::move(onResult),
                                                     std::move(owner), std::move(options));
    co_await publishing;
}

QCoro::Task<ArmCommandResult> VrCoordinatorArmPort::sendAndAwaitAnswer(QJsonObject command, QString owner)
{
    QCoro::Task<ArmCommandResult> sending = _live().send(std::move(command), std::move(owner));
    const ArmCommandResult submitted = co_await sending;
    // Looks the coordinator up again because it may have been disposed while the send was awaited;
    // the call then fails instead of using a stale reference. The submitted result identifies the
    // command whose answer is awaited.
    const SharedFuture<ArmCommandResult> answer = _live().observeCommand(submitted);
    co_return co_await answer;
}

QCoro::Task<> VrCoordinatorArmPort::stopAndHold()
{
    QCoro::Task<> stopping = _live().stopAndHold();
    co_await stopping;
}

QCoro::Task<bool> VrCoordinatorArmPort::releaseOwner(QString owner)
{
    QCoro::Task<bool> releasing = _live().releaseOwner(std::move(owner));
    co_return co_await releasing;
}

void VrCoordinatorArmPort::reportInputRejection(const ArmCommandException &error)
{
    if (_coordinator) {
        _coordinator->reportInputRejection(error);
    }
}

} // namespace kestrix

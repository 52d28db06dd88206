/*
 * Gathers the connected arms as targets, parks and disables them, closes their links and wipes the
 * published state that described them. Targets come from the provider maps, and each carries the
 * link, the coordinator and the slot or arm id that the later steps need. The parking path stops
 * all arms first, moves them back one at a time and then closes the links, while a separate path
 * only stops and disables. Clearing the state is a step of its own for the caller; it must follow
 * the closing of the links, because it also schedules their deletion.
 */
#include "kestrix_gui_core/services/arm_disconnect_service.h"

#include "kestrix_gui_core/communication/robot_communicator.h"
#include "kestrix_gui_core/models/arm_command_exception.h"
#include "kestrix_gui_core/models/arm_control_mode.h"
#include "kestrix_gui_core/models/arm_joint_count.h"
#include "kestrix_gui_core/models/speed_mode.h"
#include "kestrix_gui_core/providers/connected_arm_removal.h"
#include "kestrix_gui_core/providers/manual_control_providers.h"
#include "kestrix_gui_core/providers/product_providers.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/services/arm_command_coordinator.h"
#include "kestrix_gui_core/services/arm_command_coordinator_providers.h"

#include <QJsonArray>
#include <QSet>

#include <cmath>
#include <memory>

namespace kestrix {

namespace {

// Needs exactly kArmJointCount finite values. A missing list, a list of another length, or one
// holding a NaN or an infinity is rejected, since these numbers become a motion target.
bool validInitialPose(const std::optional<QList<double>> &joints)
{
    return joints && joints->size() == kArmJointCount &&
           std::all_of(joints->begin(), joints->end(), [](double value) { return std::isfinite(value); });
}

// Every stop is awaited, but the error the attempt reports is the one that arrived first.
QCoro::Task<bool> noteFailure(QCoro::Task<bool> stop, std::shared_ptr<QList<std::exception_ptr>> failures)
{
    try {
        co_return co_await std::move(stop);
    } catch (...) {
        // Records the error and also rethrows it, so the shared future fails and _disconnect notes
        // false for that arm. The overload below swallows the error after recording it, which lets
        // its caller await every step without a try block.
        failures->append(std::current_exception());
        throw;
    }
}

QCoro::Task<> noteFailure(QCoro::Task<> step, std::shared_ptr<QList<std::exception_ptr>> failures)
{
    try {
        co_await std::move(step);
    } catch (...) {
        failures->append(std::current_exception());
    }
}

// Called anew at each use instead of keeping a reference, because control returns to the event
// loop between steps and the coordinator may be gone by the next one.
ArmCommandCoordinator &coordinatorOf(const ConnectedRobotTarget &target)
{
    if (!target.coordinator) {
        throw ArmCommandException(QStringLiteral("coordinator_disposed"));
    }
    return *target.coordinator;
}

// Works on a copy, so the map read from a provider stays as it is and the provider is given a
// whole new value.
template <class Map, class Key> Map without(const Map &map, const QList<Key> &keys)
{
    Map copy = map;
    for (const Key &key : keys) {
        copy.remove(key);
    }
    return copy;
}

} // namespace

ArmDisconnectService::ArmDisconnectService(ProviderContainer &container, QObject *parent)
    : QObject(parent), _container(container)
{
}

// Tries three sources and uses the first that has any content: maps by arm id, maps by slot, then
// the single active link. A source counts as present when either of its two maps is filled, so a
// half-filled one returns only its complete pairs, possibly none, and does not fall through.
QList<ConnectedRobotTarget> ArmDisconnectService::connectedRobotTargets() const
{
    QList<ConnectedRobotTarget> targets;
    const ByArmId<ArmConnection> instances = _container.read(connectedArmInstancesProvider);
    const ByArmId<RobotCommunicator *> linksById = _container.read(communicatorByArmIdProvider);
    if (!instances.isEmpty() || !linksById.isEmpty()) {
        for (const auto &[armId, connection] : instances) {
            if (RobotCommunicator *link = linksById.value(armId, nullptr)) {
                targets.append(
                    {link, _container.read(armCommandCoordinatorForArmIdProvider(armId)), connection.slot(), armId});
            }
        }
        return targets;
    }
    const BySlot<ArmConnection> arms = _container.read(connectedArmsProvider);
    const BySlot<RobotCommunicator *> linksBySlot = _container.read(communicatorBySlotProvider);
    if (!arms.isEmpty() || !linksBySlot.isEmpty()) {
        for (ArmSlot slot : {ArmSlot::left, ArmSlot::right}) {
            const std::optional<ArmConnection> connection = arms.get(slot);
            RobotCommunicator *link = linksBySlot.value(slot, nullptr);
            if (connection && link) {
                targets.append(
                    {link, _container.read(armCommandCoordinatorForSlotProvider(slot)), slot, connection->armId()});
            }
        }
        return targets;
    }
    RobotCommunicator *link = _container.read(communicatorProvider);
    const std::optional<OrderedTextMap> selected = _container.read(selectedRobotProvider);
    // This last source yields a target with no coordinator, slot or arm id. _disconnect refuses
    // such a target with control_coordinator_unavailable, and clearRobotConnectionState then takes
    // the path without slots.
    if (link && selected && selected->contains(QStringLiteral("ip")) && selected->contains(QStringLiteral("serial"))) {
        targets.append({link, nullptr, std::nullopt, std::nullopt});
    }
    return targets;
}

// Lets one attempt run at a time. A call made while one is pending gets that attempt's future, and
// its own targets are ignored.
SharedFuture<> ArmDisconnectService::disconnectRobotTargets(const QList<ConnectedRobotTarget> &targets)
{
    if (_pending) {
        return *_pending;
    }
    const qint64 attempt = ++_attempt;
    const SharedFuture<> running = share(_disconnect(targets));
    // An attempt that ended without suspending, as with an empty target list, needs no guard and
    // is returned at once.
    if (running.isFinished()) {
        return running;
    }
    _pending = running;
    const QPointer<ArmDisconnectService> self(this);
    // Passes the service as a guarded pointer, since it may be destroyed before the attempt ends.
    // The attempt number keeps an old release from resetting the guard of a newer attempt.
    auto clearWhenDone = [](QPointer<ArmDisconnectService> service, SharedFuture<> future, qint64 id) -> QCoro::Task<> {
        try {
            co_await future;
        } catch (...) {
            // The callers of the attempt see its failure; here only the guard is released.
        }
        if (service && service->_attempt == id) {
            service->_pending.reset();
        }
    };
    QCoro::Task<> release = clearWhenDone(self, running, attempt);
    share(std::move(release));
    return running;
}

// Takes the targets by value because the coroutine outlives the caller's list. Any error ends the
// attempt before the links are closed, so they stay open after a failure.
QCoro::Task<> ArmDisconnectService::_disconnect(QList<ConnectedRobotTarget> targets)
{
    if (targets.isEmpty()) {
        co_return;
    }
    // All targets are checked before the first stop is sent, so one target without a coordinator
    // leaves every arm untouched.
    for (const ConnectedRobotTarget &target : targets) {
        if (!target.coordinator) {
            throw ArmCommandException(QStringLiteral("control_coordinator_unavailable"));
        }
    }
    const QPointer<ArmDisconnectService> self(this);
    auto failures = std::make_shared<QList<std::exception_ptr>>();
    QList<SharedFuture<bool>> stops;
    // QCoro tasks start when they are called, so this loop sets all the stops going before any of
    // them is awaited, and no arm waits for another to stop.
    for (const ConnectedRobotTarget &target : targets) {
        QCoro::Task<bool> stop = coordinatorOf(target).stopForParking();
        stops.append(share(noteFailure(std::move(stop), failures)));
    }
    QList<bool> enabled;
    for (const SharedFuture<bool> &stop : stops) {
        try {
            // Results are added in target order, one per target even on failure, so that
            // enabled.at(index) below belongs to targets.at(index).
            enabled.append(co_await stop);
        } catch (...) {
            enabled.append(false);
        }
    }
    // The list is filled in order of arrival, so its first entry may belong to any target. It is
    // read only after every stop has finished.
    if (!failures->isEmpty()) {
        std::rethrow_exception(failures->first());
    }
    // Every pose is checked before any arm starts to move back, so one unusable pose prevents the
    // motion of all. The arms are already stopped by then.
    for (const ConnectedRobotTarget &target : targets) {
        if (!validInitialPose(coordinatorOf(target).connection().initialJointPositionsRad())) {
            throw ArmCommandException(QStringLiteral("initial_pose_unavailable"));
        }
    }
    // Arms are parked strictly one after another. If one fails, those after it are not parked.
    for (qsizetype index = 0; index < targets.size(); ++index) {
        QCoro::Task<> park = _park(targets.at(index), enabled.at(index));
        co_await std::move(park);
        // The service may be destroyed during the await, and closeLinks and the next _park are its
        // members, so the loop stops here with an error.
        if (!self) {
            throw ArmCommandException(QStringLiteral("coordinator_disposed"));
        }
    }
    QCoro::Task<> closing = closeLinks(targets);
    co_await std::move(closing);
}

// Holds, moves back and disables one arm. It relies on _disconnect having checked the initial
// pose, which it dereferences directly.
QCoro::Task<> ArmDisconnectService::_park(ConnectedRobotTarget target, bool stoppedEnabled)
{
    const QPointer<ArmDisconnectService> self(this);
    std::exception_ptr failure;
    try {
        // An arm whose stop returned false is first enabled in hold, so that the move that follows
        // finds it enabled.
        if (!stoppedEnabled) {
            QCoro::Task<ArmCommandResult> hold =
                coordinatorOf(target).parkAndQuiesce(QJsonObject{{"type", "enable_hold"}}, kHoldLimit);
            co_await std::move(hold);
        }
        if (!self) {
            throw ArmCommandException(QStringLiteral("coordinator_disposed"));
        }
        const QJsonObject command = moveBackCommand(*coordinatorOf(target).connection().initialJointPositionsRad());
        QCoro::Task<ArmCommandResult> move = coordinatorOf(target).parkAndQuiesce(command, kMoveBackLimit);
        co_await std::move(move);
    } catch (...) {
        // Kept instead of handled here, because co_await is not allowed in a catch handler and the
        // disable below must be awaited.
        failure = std::current_exception();
    }
    // The arm that failed to park is still disabled before the attempt gives up; a failing disable
    // is the more urgent news and replaces the parking error.
    QCoro::Task<> disable = coordinatorOf(target).stopAndDisable();
    co_await std::move(disable);
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Builds a single joint-space move to the stored pose. The joint values are passed on unchanged
// and in their order, while the control mode and speed are read from the providers at the time of
// the call, so the user's current settings apply to parking too.
QJsonObject ArmDisconnectService::moveBackCommand(const QList<double> &initialJoints) const
{
    QJsonArray joints;
    for (double value : initialJoints) {
        joints.append(value);
    }
    // A stored mode name that is no mode moves the arm as slowly as the slowest mode.
    const double speedScale =
        speedScaleForMode(_container.read(speedModeProvider)).value_or(*speedScaleForMode(kSpeedModeSafe));
    const QJsonObject requirements{{"path", "JOINT"},
                                   {"mode", armControlModeCode(_container.read(armControlModeProvider))},
                                   {"speed_scale", speedScale}};
    return {{"type", "move_once"},
            {"target", QJsonObject{{"type", "JOINT"}, {"q_rad", joints}}},
            {"requirements", requirements}};
}

// Stops without parking and reports errors in the outcome rather than throwing. A target without a
// coordinator is recorded as a failure and skipped, so the remaining arms are still stopped. An
// empty error in the outcome means that no failure was recorded.
QCoro::Task<ArmStopOutcome> ArmDisconnectService::stopAndDisableAll(QList<ConnectedRobotTarget> targets)
{
    auto failures = std::make_shared<QList<std::exception_ptr>>();
    QList<SharedFuture<>> stops;
    for (const ConnectedRobotTarget &target : targets) {
        if (!target.coordinator) {
            failures->append(
                std::make_exception_ptr(ArmCommandException(QStringLiteral("control_coordinator_unavailable"))));
            continue;
        }
        QCoro::Task<> stop = target.coordinator->stopAndDisable();
        stops.append(share(noteFailure(std::move(stop), failures)));
    }
    for (const SharedFuture<> &stop : stops) {
        co_await stop;
    }
    co_return ArmStopOutcome{failures->isEmpty() ? std::exception_ptr{} : failures->first()};
}

// Disposes the links in turn but does not delete them; the objects stay until _releaseLinks runs.
// Targets whose link is gone are skipped.
QCoro::Task<> ArmDisconnectService::closeLinks(QList<ConnectedRobotTarget> targets)
{
    for (const ConnectedRobotTarget &target : targets) {
        if (target.communicator) {
            QCoro::Task<> closing = target.communicator->dispose();
            co_await std::move(closing);
        }
    }
}

// The entries must leave the provider maps before _releaseLinks runs, because that method keeps
// each link a provider still names.
void ArmDisconnectService::clearRobotConnectionState(const QList<ConnectedRobotTarget> &targets)
{
    QList<QString> armIds;
    QList<ArmSlot> armSlots;
    for (const ConnectedRobotTarget &target : targets) {
        if (target.armId && !armIds.contains(*target.armId)) {
            armIds.append(*target.armId);
        }
        if (target.slot && !armSlots.contains(*target.slot)) {
            armSlots.append(*target.slot);
        }
    }
    _clearByArmId(armIds);
    if (armSlots.isEmpty()) {
        _resetActiveArm(false);
    } else {
        _clearBySlot(armSlots);
        const BySlot<ArmConnection> arms = _container.read(connectedArmsProvider);
        // If left is removed while right stays connected, the slot map begins with right, which
        // becomes the active arm. With no arm or link left, everything that describes the active
        // arm is reset.
        if (!arms.isEmpty() && !_container.read(communicatorBySlotProvider).isEmpty()) {
            setActiveArmSlot(arms.begin()->first);
        } else {
            _resetActiveArm(true);
        }
    }
    _releaseLinks(targets);
}

void ArmDisconnectService::_clearByArmId(const QList<QString> &armIds)
{
    removeArmIdsFromConnectionMaps(_container, armIds);
    _container.set(jointStatesByArmIdProvider, without(_container.read(jointStatesByArmIdProvider), armIds));
    _container.set(gripperStateByArmIdProvider, without(_container.read(gripperStateByArmIdProvider), armIds));
    _container.set(endEffectorStateByArmIdProvider, without(_container.read(endEffectorStateByArmIdProvider), armIds));
    _container.set(endEffectorPoseByArmIdProvider, without(_container.read(endEffectorPoseByArmIdProvider), armIds));
    _container.set(stateHzByArmIdProvider, without(_container.read(stateHzByArmIdProvider), armIds));
    _container.set(robotDiagnosticsByArmIdProvider, without(_container.read(robotDiagnosticsByArmIdProvider), armIds));
}

// Joint states go through their notifier slot by slot; the other maps are replaced whole, without
// the removed slots.
void ArmDisconnectService::_clearBySlot(const QList<ArmSlot> &armSlots)
{
    removeSlotsFromConnectionMaps(_container, armSlots);
    JointStatesBySlotNotifier &joints = _container.notifier(jointStatesBySlotProvider);
    for (ArmSlot slot : armSlots) {
        joints.removeSlot(slot);
    }
    _container.set(endEffectorPoseBySlotProvider, without(_container.read(endEffectorPoseBySlotProvider), armSlots));
    _container.set(stateHzBySlotProvider, without(_container.read(stateHzBySlotProvider), armSlots));
    _container.set(gripperStateBySlotProvider, without(_container.read(gripperStateBySlotProvider), armSlots));
    _container.set(endEffectorStateBySlotProvider, without(_container.read(endEffectorStateBySlotProvider), armSlots));
    _container.set(armSessionStatusBySlotProvider, without(_container.read(armSessionStatusBySlotProvider), armSlots));
}

// The active slot returns to left only on the slot path; otherwise it keeps its value. Session
// statuses of all slots are dropped, not just those of the removed arms.
void ArmDisconnectService::_resetActiveArm(bool slotPath)
{
    _container.set(communicatorProvider, static_cast<RobotCommunicator *>(nullptr));
    _container.set(selectedRobotProvider, std::optional<OrderedTextMap>{});
    _container.set(connectionStatusProvider, kNotConnectedLabel);
    if (slotPath) {
        _container.set(activeArmSlotProvider, ArmSlot::left);
    }
    _container.set(armSessionStatusBySlotProvider, BySlot<ArmSessionStatus>{});
    _container.notifier(jointStatesProvider).updateAll({});
    _container.set(endEffectorPoseProvider, std::optional<Pose>{});
    _container.set(gripperStateProvider, std::optional<MotorState>{});
    _container.set(endEffectorStateProvider, std::optional<MotorState>{});
    _container.set(activeArmIdProvider, std::optional<QString>{});
    _container.set(connectedProductProfileProvider, std::optional<ProductProfile>{});
    _container.set(connectedControllerIpProvider, std::optional<QString>{});
}

// The providers owned the links; once no provider names a closed link any more it is deleted.
void ArmDisconnectService::_releaseLinks(const QList<ConnectedRobotTarget> &targets)
{
    const QSet<RobotCommunicator *> stillNamed = publishedCommunicators(_container);
    QSet<RobotCommunicator *> released;
    for (const ConnectedRobotTarget &target : targets) {
        RobotCommunicator *link = target.communicator.data();
        // A link shared by two targets is scheduled once. deleteLater puts the deletion off until
        // control is back in the event loop, so code still on the call stack can finish with the
        // object.
        if (link && !stillNamed.contains(link) && !released.contains(link)) {
            released.insert(link);
            link->deleteLater();
        }
    }
}

// The slot is recorded even when nothing is connected there; in that case the other active-arm
// providers keep their values. setActiveArmId, in contrast, changes nothing unless both the
// connection and its link exist.
void ArmDisconnectService::setActiveArmSlot(ArmSlot slot)
{
    _container.set(activeArmSlotProvider, slot);
    const std::optional<ArmConnection> connection = _container.read(connectedArmsProvider).get(slot);
    RobotCommunicator *link = _container.read(communicatorBySlotProvider).value(slot, nullptr);
    if (!connection || !link) {
        return;
    }
    _container.set(activeArmIdProvider, std::optional<QString>(connection->armId()));
    _container.set(selectedRobotProvider, std::optional<OrderedTextMap>(connection->toSelectedRobotMap()));
    _container.set(communicatorProvider, link);
    _container.set(connectionStatusProvider,
                   armSessionStatusLabel(_container.read(armSessionStatusBySlotProvider).get(slot)));
}

void ArmDisconnectService::setActiveArmId(const QString &armId)
{
    const std::optional<ArmConnection> connection = _container.read(connectedArmInstancesProvider).get(armId);
    RobotCommunicator *link = _container.read(communicatorByArmIdProvider).value(armId, nullptr);
    if (!connection || !link) {
        return;
    }
    _container.set(activeArmIdProvider, std::optional<QString>(armId));
    // Sets the slot from the connection, so the active id and slot name the same arm. The status
    // label is taken from the map by arm id, not from the one by slot.
    _container.set(activeArmSlotProvider, connection->slot());
    _container.set(selectedRobotProvider, std::optional<OrderedTextMap>(connection->toSelectedRobotMap()));
    _container.set(communicatorProvider, link);
    _container.set(connectionStatusProvider,
                   armSessionStatusLabel(_container.read(armSessionStatusByArmIdProvider).get(armId)));
}

} // namespace kestrix

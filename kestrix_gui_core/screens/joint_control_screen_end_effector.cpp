/*
 * Turns tool input on the joint page into coordinator commands and keeps the custom tool's card
 * matched to the active arm. Gripper moves are submitted without awaiting a result, while
 * screwdriver and custom commands are coroutines; their stops, and zeroing, also wait on the
 * operation named in the controller's answer. A coordinator can be destroyed while a coroutine is
 * suspended, so it is held through a QPointer and tested again before each later use. The custom
 * commands are static and hold only the coordinator, so they do not depend on the page.
 */
#include "kestrix_gui_core/screens/joint_control_screen.h"

#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/services/arm_command_coordinator.h"
#include "kestrix_gui_core/services/arm_command_owners.h"
#include "kestrix_gui_core/utils/guarded_zone.h"

#include <QJsonDocument>

#include <algorithm>
#include <cmath>

// The joint page's end-effector controls: the gripper slider, the screwdriver buttons and the
// custom end-effector card's callbacks.

namespace kestrix {

namespace {

// A gripper without a gripper model counts as no tool. The switch has no default, so a type it
// does not list also ends in the empty kind.
QString kindOf(const DeviceConfig &config)
{
    switch (config.endEffectorType()) {
    case EndEffectorType::gripper:
        return config.hasGripperModel() ? QStringLiteral("gripper") : QString();
    case EndEffectorType::screwdriver:
        return QStringLiteral("screwdriver");
    case EndEffectorType::custom4310:
    case EndEffectorType::custom4340:
        return QStringLiteral("custom");
    case EndEffectorType::none:
        break;
    }
    return {};
}

// Shared by the custom stop and zero commands, so zeroing also goes out with no torque and the
// tool disabled. For a plain stop the set_zero key is absent rather than false.
QJsonObject toolOff(bool setZero)
{
    QJsonObject command{{"type", "set_gripper_torque"}, {"target_tau", 0.0}, {"enable", false}};
    if (setZero) {
        command.insert(QStringLiteral("set_zero"), true);
    }
    return command;
}

} // namespace

QString JointControlScreenState::endEffectorKind() const
{
    return kindOf(_deviceConfig());
}

double JointControlScreenState::screwdriverMinVelocity() const
{
    return ScrewdriverConfig::kMinVelocity;
}

double JointControlScreenState::screwdriverMaxVelocity() const
{
    // A configured maximum below the minimum is raised to it. std::clamp in
    // changeScrewdriverVelocity needs this order of bounds; the range then shrinks to one value
    // and screwdriverSteps gives 0.
    return std::max(ScrewdriverConfig::kMinVelocity, _deviceConfig().screwdriverConfig().maxVelocity());
}

int JointControlScreenState::screwdriverSteps() const
{
    // Ten steps per unit of velocity. Rounding matters: for a range of 4.9 a product just under 49
    // still gives 49, where a bare cast would give 48.
    return static_cast<int>(std::lround((screwdriverMaxVelocity() - ScrewdriverConfig::kMinVelocity) * 10.0));
}

QString JointControlScreenState::customCardKey() const
{
    const std::optional<ArmConnection> connection = _container.read(activeArmConnectionProvider);
    if (!connection) {
        return {};
    }
    // The runtime id is part of the key, so the same arm under a new runtime gets a new card. The
    // two-argument arg() fills both places at once, so a percent sign in the serial is not
    // expanded.
    return QStringLiteral("custom-eef-%1-%2").arg(connection->serial(), connection->runtimeId());
}

QString JointControlScreenState::customMotorModel() const
{
    // Anything but custom4340 gives DM4310, even with no custom tool fitted, so the answer means
    // something only when endEffectorKind is "custom".
    return _deviceConfig().endEffectorType() == EndEffectorType::custom4340 ? QStringLiteral("DM4340")
                                                                             : QStringLiteral("DM4310");
}

bool JointControlScreenState::customEnabled() const
{
    return _sendingEnabled && _container.read(activeArmOperationalProvider);
}

// --- gripper

void JointControlScreenState::changeGripper(double fraction)
{
    // NaN would pass through std::clamp unchanged, hence the finite test first. The gripper also
    // needs normal mode, unlike the screwdriver, which needs only controlsUnlocked.
    if (!slidersEnabled() || !std::isfinite(fraction)) {
        return;
    }
    _gripperOpenFraction = std::clamp(fraction, 0.0, 1.0);
    emit changed();
    _sendGripperCommand(_gripperOpenFraction);
}

void JointControlScreenState::_sendGripperCommand(double fraction)
{
    if (!_sendingEnabled) {
        return;
    }
    ArmCommandCoordinator *coordinator = _coordinatorNow();
    if (!coordinator) {
        return;
    }
    coordinator->submit(
        QJsonObject{{"type", "set_gripper"}, {"target_pos", _deviceConfig().gripperPercentToPosition(fraction)}});
}

// --- screwdriver

void JointControlScreenState::changeScrewdriverVelocity(double velocity)
{
    // Stores the speed without sending it; the next forward or reverse press uses it. The value is
    // a magnitude, and the buttons supply the sign.
    if (!controlsUnlocked() || !std::isfinite(velocity)) {
        return;
    }
    _screwdriverVelocity = std::clamp(velocity, screwdriverMinVelocity(), screwdriverMaxVelocity());
    emit changed();
}

void JointControlScreenState::screwdriverReverse()
{
    if (controlsUnlocked()) {
        // Direction is carried by the sign alone: a stored 2.0 is sent as -2.0.
        startGuarded(sendScrewdriverVelocity(-_screwdriverVelocity, true));
    }
}

void JointControlScreenState::screwdriverStop()
{
    // A stop is never locked: not by the pause switch, zero gravity or a running arm motion.
    startGuarded(sendScrewdriverVelocity(0.0, false));
}

void JointControlScreenState::screwdriverForward()
{
    if (controlsUnlocked()) {
        startGuarded(sendScrewdriverVelocity(_screwdriverVelocity, true));
    }
}

QCoro::Task<> JointControlScreenState::sendScrewdriverVelocity(double velocity, bool enable)
{
    const QPointer<ArmCommandCoordinator> coordinator = _coordinatorNow();
    // Pausing turns away starts only; a stop still goes through.
    if (!coordinator || (enable && !_sendingEnabled)) {
        co_return;
    }
    const QJsonObject command{{"type", "set_screwdriver"}, {"target_vel", enable ? velocity : 0.0}, {"enable", enable}};
    // Copied before the first suspension, because the page may be gone when the coroutine resumes
    // and its members can no longer be read.
    const std::chrono::milliseconds stopLimit = _timings.screwdriverStopTimeout;
    const QPointer<JointControlScreenState> self(this);
    try {
        QCoro::Task<ArmCommandResult> sent = coordinator->send(command, ArmCommandOwners::manualJoint());
        const ArmCommandResult submitted = co_await sent;
        if (!enable && coordinator) {
            // A stop goes out beside the arm's hold or move operation rather than as a new motion (which
            // that operation would refuse as busy); the tool counts as stopped only once the
            // controller has answered and the stop's own operation has ended.
            const SharedFuture<ArmCommandResult> answer = coordinator->observeCommand(submitted);
            const ArmCommandResult accepted = co_await answer;
            if (!coordinator) {
                throw ArmCommandException(QStringLiteral("coordinator_disposed"));
            }
            // Without an operation id there is nothing to wait for, so the stop is reported as
            // failed instead of being taken as done.
            if (!accepted.operationId().isObject()) {
                throw ArmCommandException(QStringLiteral("operation_id_unknown"));
            }
            QCoro::Task<> ended = coordinator->waitForOperationEnd(accepted.operationId().toObject(),
                                                                   ArmCommandOwners::manualJoint(),
                                                                   stopLimit);
            co_await ended;
        }
    } catch (const ArmCommandException &error) {
        // A failed start ends quietly, but a failed stop is shown because the tool may still be
        // turning. The self test covers a page destroyed during the wait.
        if (self && !enable) {
            _showError(error);
        }
    }
}

// --- custom end effector

std::optional<MotorState> JointControlScreenState::customMotorState() const
{
    // Readings are withheld while the arm is not operational, so the card is not given one that
    // may be stale.
    if (!_container.read(activeArmOperationalProvider)) {
        return std::nullopt;
    }
    return _container.read(activeEndEffectorStateProvider);
}

// Follows operation, then end_effector_operation, in the latest arm state. A missing or non-object
// value at either level, such as a null operation, gives no record.
std::optional<QJsonObject> JointControlScreenState::customOperation() const
{
    ArmCommandCoordinator *coordinator = _coordinatorNow();
    const std::optional<QJsonObject> state = coordinator ? coordinator->latestArmState() : std::nullopt;
    if (!state) {
        return std::nullopt;
    }
    const QJsonValue operation = state->value(QStringLiteral("operation"));
    if (!operation.isObject()) {
        return std::nullopt;
    }
    const QJsonValue record = operation.toObject().value(QStringLiteral("end_effector_operation"));
    if (!record.isObject()) {
        return std::nullopt;
    }
    return record.toObject();
}

void JointControlScreenState::_syncCustomCard()
{
    ArmCommandCoordinator *coordinator = _coordinatorNow();
    const QString key = customCardKey();
    if (endEffectorKind() != QLatin1String("custom") || !coordinator || key.isEmpty()) {
        _dropCustomCard();
        return;
    }
    // A changed coordinator forces a rebuild even under the same key, since the card's actions
    // captured the old one. Otherwise the existing card is kept and only refreshed.
    if (!_customCard || key != _customCardBuiltKey || coordinator != _customCardCoordinator) {
        // Must come before the two assignments below: dropping a card clears the key and
        // coordinator, and the next sync would then rebuild needlessly.
        _dropCustomCard();
        _customCardBuiltKey = key;
        _customCardCoordinator = coordinator;
        _customCard = new CustomEndEffectorCardState(_deviceConfig().customEndEffector(), customMotorModel(),
                                                     customCardActions(coordinator), this);
        // Arriving frames refresh only the operation record; feedback and the enabled state wait
        // for the next sync.
        _customFrameFeed = connect(coordinator, &ArmCommandCoordinator::stateFrameAccepted, this, [this] {
            if (_customCard) {
                _customCard->setOperation(customOperation());
            }
        });
        emit customCardChanged();
    }
    _customCard->setFeedback(customMotorState());
    _customCard->setEnabled(customEnabled());
    _customCard->setOperation(customOperation());
}

void JointControlScreenState::_dropCustomCard()
{
    if (!_customCard) {
        return;
    }
    // The handler reads the _customCard member rather than a captured card, so a connection left
    // in place would go on updating whichever card came next.
    disconnect(_customFrameFeed);
    // Its disposal stops an end effector it started; the view lets go of it before it is deleted.
    _customCard->dispose();
    _customCard->deleteLater();
    _customCard = nullptr;
    _customCardBuiltKey.clear();
    _customCardCoordinator = nullptr;
    // Sent after the pointer is cleared, so a view that reads customCard in response gets null.
    // deleteLater leaves the old card alive until control returns to the event loop.
    emit customCardChanged();
}

CustomEndEffectorCardActions JointControlScreenState::customCardActions(QPointer<ArmCommandCoordinator> coordinator)
{
    CustomEndEffectorCardActions actions;
    actions.send = [coordinator](QJsonObject command) { return customSendCommand(coordinator, std::move(command)); };
    actions.stop = [coordinator] { return customStopCommand(coordinator); };
    actions.zero = [coordinator] { return customZeroCommand(coordinator); };
    return actions;
}

// Returns once the controller has answered, not when the operation ends. The operation id is
// passed on unchecked, so callers that wait on it must test that it is an object.
QCoro::Task<QJsonObject> JointControlScreenState::customSendCommand(QPointer<ArmCommandCoordinator> coordinator,
                                                                   QJsonObject command)
{
    if (!coordinator) {
        throw ArmCommandException(QStringLiteral("control_coordinator_unavailable"));
    }
    QCoro::Task<ArmCommandResult> sent = coordinator->send(command, ArmCommandOwners::customEndEffector());
    const ArmCommandResult submitted = co_await sent;
    if (!coordinator) {
        // This code means the command had already been sent when the coordinator went away, while
        // control_coordinator_unavailable above means nothing was sent.
        throw ArmCommandException(QStringLiteral("coordinator_disposed"));
    }
    const SharedFuture<ArmCommandResult> answer = coordinator->observeCommand(submitted);
    const ArmCommandResult accepted = co_await answer;
    co_return QJsonObject{{"operation_id", accepted.operationId()}, {"request_id", accepted.requestId()}};
}

QCoro::Task<> JointControlScreenState::customStopCommand(QPointer<ArmCommandCoordinator> coordinator)
{
    QCoro::Task<QJsonObject> sent = customSendCommand(coordinator, toolOff(false));
    const QJsonObject reply = co_await sent;
    const QJsonValue operationId = reply.value(QStringLiteral("operation_id"));
    if (!operationId.isObject()) {
        throw ArmCommandException(QStringLiteral("operation_id_unknown"));
    }
    if (!coordinator) {
        throw ArmCommandException(QStringLiteral("coordinator_disposed"));
    }
    // The answer only names the operation; the stop is complete when this wait returns.
    QCoro::Task<ArmOperationStopResult> stopped =
        coordinator->waitForOperationStopped(operationId.toObject(), ArmCommandOwners::customEndEffector());
    co_await stopped;
}

QCoro::Task<> JointControlScreenState::customZeroCommand(QPointer<ArmCommandCoordinator> coordinator)
{
    QCoro::Task<QJsonObject> sent = customSendCommand(coordinator, toolOff(true));
    const QJsonObject reply = co_await sent;
    const QJsonValue operationId = reply.value(QStringLiteral("operation_id"));
    if (!operationId.isObject()) {
        throw ArmCommandException(QStringLiteral("operation_id_unknown"));
    }
    if (!coordinator) {
        throw ArmCommandException(QStringLiteral("coordinator_disposed"));
    }
    // Zeroing waits for the operation to succeed, where the stop above waits for it to be stopped.
    QCoro::Task<> succeeded = coordinator->waitForOperationSucceeded(operationId.toObject());
    co_await succeeded;
}

} // namespace kestrix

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
    return std::max(ScrewdriverConfig::kMinVelocity, _deviceConfig().screwdriverConfig().maxVelocity());
}

int JointControlScreenState::screwdriverSteps() const
{
    return static_cast<int>(std::lround((screwdriverMaxVelocity() - ScrewdriverConfig::kMinVelocity) * 10.0));
}

QString JointControlScreenState::customCardKey() const
{
    const std::optional<ArmConnection> connection = _container.read(activeArmConnectionProvider);
    if (!connection) {
        return {};
    }
    return QStringLiteral("custom-eef-%1-%2").arg(connection->serial(), connection->runtimeId());
}

QString JointControlScreenState::customMotorModel() const
{
    return _deviceConfig().endEffectorType() == EndEffectorType::custom4340 ? QStringLiteral("DM4340")
                                                                             : QStringLiteral("DM4310");
}

bool JointControlScreenState::customEnabled() const
{
    return _sendingEnabled && _container.read(activeArmOperationalProvider);
}

QVariantMap JointControlScreenState::customMotorState() const
{
    if (!_container.read(activeArmOperationalProvider)) {
        return {};
    }
    const std::optional<MotorState> state = _container.read(activeEndEffectorStateProvider);
    if (!state) {
        return {};
    }
    return {{"position", state->position()},
            {"velocity", state->velocity()},
            {"torque", state->torque()},
            {"enable", state->enable()}};
}

// --- gripper

void JointControlScreenState::changeGripper(double fraction)
{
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
    if (!controlsUnlocked() || !std::isfinite(velocity)) {
        return;
    }
    _screwdriverVelocity = std::clamp(velocity, screwdriverMinVelocity(), screwdriverMaxVelocity());
    emit changed();
}

void JointControlScreenState::screwdriverReverse()
{
    if (controlsUnlocked()) {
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
    if (!coordinator || (enable && !_sendingEnabled)) {
        co_return;
    }
    const QJsonObject command{{"type", "set_screwdriver"}, {"target_vel", enable ? velocity : 0.0}, {"enable", enable}};
    const QPointer<JointControlScreenState> self(this);
    try {
        QCoro::Task<ArmCommandResult> sent = coordinator->send(command, ArmCommandOwners::manualJoint());
        const ArmCommandResult submitted = co_await sent;
        if (!enable && coordinator) {
            // A stop is sent on its own, never queued behind the arm's motion, and its answer is awaited
            // so that a refusal reaches the operator.
            const SharedFuture<ArmCommandResult> answer = coordinator->observeCommand(submitted);
            co_await answer;
        }
    } catch (const ArmCommandException &error) {
        if (self && !enable) {
            _showError(error);
        }
    }
}

// --- custom end effector

QCoro::Task<QJsonObject> JointControlScreenState::customSendCommand(QJsonObject command)
{
    const QPointer<ArmCommandCoordinator> coordinator = _coordinatorNow();
    if (!coordinator) {
        throw ArmCommandException(QStringLiteral("control_coordinator_unavailable"));
    }
    QCoro::Task<ArmCommandResult> sent = coordinator->send(command, ArmCommandOwners::customEndEffector());
    const ArmCommandResult submitted = co_await sent;
    if (!coordinator) {
        throw ArmCommandException(QStringLiteral("coordinator_disposed"));
    }
    const SharedFuture<ArmCommandResult> answer = coordinator->observeCommand(submitted);
    const ArmCommandResult accepted = co_await answer;
    co_return QJsonObject{{"operation_id", accepted.operationId()}, {"request_id", accepted.requestId()}};
}

QCoro::Task<> JointControlScreenState::customStopCommand()
{
    const QPointer<ArmCommandCoordinator> coordinator = _coordinatorNow();
    const QString owner = ArmCommandOwners::customEndEffector();
    QCoro::Task<QJsonObject> sent = customSendCommand(toolOff(false));
    const QJsonObject reply = co_await sent;
    const QJsonValue operationId = reply.value(QStringLiteral("operation_id"));
    if (!ArmCommandResult::isValidOperationId(operationId)) {
        throw ArmCommandException(QStringLiteral("operation_id_unknown"));
    }
    if (!coordinator) {
        throw ArmCommandException(QStringLiteral("coordinator_disposed"));
    }
    QCoro::Task<ArmOperationStopResult> stopped = coordinator->waitForOperationStopped(operationId.toObject(), owner);
    co_await stopped;
}

QCoro::Task<> JointControlScreenState::customZeroCommand()
{
    const QPointer<ArmCommandCoordinator> coordinator = _coordinatorNow();
    QCoro::Task<QJsonObject> sent = customSendCommand(toolOff(true));
    const QJsonObject reply = co_await sent;
    const QJsonValue operationId = reply.value(QStringLiteral("operation_id"));
    if (!ArmCommandResult::isValidOperationId(operationId)) {
        throw ArmCommandException(QStringLiteral("operation_id_unknown"));
    }
    if (!coordinator) {
        throw ArmCommandException(QStringLiteral("coordinator_disposed"));
    }
    QCoro::Task<> succeeded = coordinator->waitForOperationSucceeded(operationId.toObject());
    co_await succeeded;
}

namespace {

// Runs one card action and tells the card how it ended.
template <class Step>
QCoro::Task<> reportCustomAction(QPointer<JointControlScreenState> page, QString action, Step step)
{
    QString error;
    QVariantMap reply;
    try {
        if constexpr (std::is_same_v<decltype(step()), QCoro::Task<QJsonObject>>) {
            QCoro::Task<QJsonObject> running = step();
            const QJsonObject result = co_await running;
            reply = result.toVariantMap();
        } else {
            QCoro::Task<> running = step();
            co_await running;
        }
    } catch (const ArmCommandException &failure) {
        error = describeArmCommandException(failure);
    } catch (const std::exception &failure) {
        error = QString::fromUtf8(failure.what());
    }
    if (page) {
        emit page->customActionFinished(action, error, reply);
    }
}

} // namespace

void JointControlScreenState::customSend(const QVariantMap &command)
{
    if (!customEnabled()) {
        return;
    }
    const QJsonObject json = QJsonObject::fromVariantMap(command);
    startGuarded(reportCustomAction(this, QStringLiteral("send"), [this, json] { return customSendCommand(json); }));
}

void JointControlScreenState::customStop()
{
    startGuarded(reportCustomAction(this, QStringLiteral("stop"), [this] { return customStopCommand(); }));
}

void JointControlScreenState::customZero()
{
    if (!customEnabled()) {
        return;
    }
    startGuarded(reportCustomAction(this, QStringLiteral("zero"), [this] { return customZeroCommand(); }));
}

} // namespace kestrix

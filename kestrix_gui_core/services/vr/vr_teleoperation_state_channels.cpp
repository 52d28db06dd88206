/*
 * Carries VR input to the arms and takes control back from them. Each slot has a pose sender and
 * an end-effector sender, made on demand and tied to the port and control generation of that
 * moment. Callbacks compare that generation, and for poses the gesture token, before touching
 * state. A stop raises the generation first, which makes earlier work stale, then winds down the
 * senders and releases the ports in use. Failures that do not preserve control switch VR off and
 * lead into that same stop.
 */
#include "kestrix_gui_core/services/vr/vr_teleoperation_state.h"

#include "kestrix_gui_core/diagnostics/app_log_service.h"
#include "kestrix_gui_core/models/speed_mode.h"
#include "kestrix_gui_core/models/vr/vr_gripper_teleop_policy.h"
#include "kestrix_gui_core/providers/manual_control_providers.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/services/arm_command_coordinator_providers.h"
#include "kestrix_gui_core/services/latest_only_command_sender.h"
#include "kestrix_gui_core/services/robot_device_config_providers.h"
#include "kestrix_gui_core/services/vr/vr_coordinator_arm_port.h"
#include "kestrix_gui_core/utils/guarded_zone.h"

#include <vector>

namespace kestrix {

namespace {

// The failure as an ArmCommandException; none for any other failure.
std::optional<ArmCommandException> armCommandError(const std::exception_ptr &error)
{
    // Rethrowing is the way to learn the type behind an exception_ptr. The pointer must not be
    // null.
    try {
        std::rethrow_exception(error);
    } catch (const ArmCommandException &exception) {
        return exception;
    } catch (...) {
    }
    return std::nullopt;
}

} // namespace

VrTeleoperationState::PortPtr VrTeleoperationState::_resolvePort(ArmSlot slot)
{
    if (_options.portForSlot) {
        return _options.portForSlot(slot);
    }
    ArmCommandCoordinator *coordinator = _container.read(armCommandCoordinatorForSlotProvider(slot));
    if (!coordinator) {
        return nullptr;
    }
    // The reference points into the map, so assigning to it updates the cache. The wrapper is
    // reused while the slot keeps its coordinator and rebuilt when another one appears.
    std::shared_ptr<VrCoordinatorArmPort> &port = _coordinatorPorts[slot];
    if (!port || port->coordinator() != coordinator) {
        port = std::make_shared<VrCoordinatorArmPort>(coordinator);
    }
    return port;
}

VrTeleoperationState::PortPtr VrTeleoperationState::_coordinatorForSlot(ArmSlot slot)
{
    PortPtr port = _resolvePort(slot);
    if (port) {
        // stopVrControl stops and releases what is recorded here, so code that sends to an arm has
        // to get its port through this method rather than from _resolvePort.
        _coordinatorsInUse.insert(slot, port);
    }
    return port;
}

VrTeleoperationState::SenderPtr VrTeleoperationState::_latestSenderForSlot(ArmSlot slot, ChannelKind kind)
{
    QMap<ArmSlot, SenderPtr> &senders = kind == ChannelKind::pose ? _poseSenders : _endEffectorSenders;
    // A sender that is no longer active is not reused; a new one takes its place in the map below.
    if (const SenderPtr existing = senders.value(slot); existing && existing->isActive()) {
        return existing;
    }
    const PortPtr port = _coordinatorForSlot(slot);
    if (!port) {
        return nullptr;
    }
    // The generation is fixed at creation. If it is 4 here and a stop raises it to 5, callbacks of
    // this channel no longer count as current.
    const Channel channel{slot, port, _controlGeneration, kind};
    // The callbacks can run after this object is gone, so they hold a QPointer that becomes null
    // instead of a raw pointer.
    const QPointer<VrTeleoperationState> self(this);
    auto sender = std::make_shared<LatestOnlyCommandSender>(
        [self, channel](QJsonObject command) { return _sendOnChannel(self, channel, std::move(command)); },
        [self, channel](std::exception_ptr error) {
            if (self) {
                self->_onChannelFailure(channel, std::move(error));
            }
        });
    senders.insert(slot, sender);
    return sender;
}

QJsonObject VrTeleoperationState::_moveOnceCommand(const QJsonObject &target) const
{
    // The operator's speed mode of this moment: a change mid-session applies to the next target.
    const double speedScale = requireSpeedScaleForMode(_container.read(speedModeProvider));
    return {{QStringLiteral("type"), QStringLiteral("move_once")},
            {QStringLiteral("target"), target},
            {QStringLiteral("requirements"), QJsonObject{{QStringLiteral("path"), QStringLiteral("JOINT")},
                                                         {QStringLiteral("speed_scale"), speedScale},
                                                         {QStringLiteral("ik_policy"), QStringLiteral("closest")}}}};
}

bool VrTeleoperationState::_channelCurrent(const Channel &channel) const
{
    return channel.generation == _controlGeneration && isActive();
}

bool VrTeleoperationState::_gestureCurrent(const Channel &channel, const Gesture &token) const
{
    // Only poses belong to a gesture; end-effector commands stay valid when the grip gesture
    // changes.
    return channel.kind != ChannelKind::pose || _poseGestures.value(channel.slot) == token;
}

// Static, with its arguments taken by value, because the coroutine can outlive the state: the
// copies live in its frame, and self has to be tested again after the wait.
QCoro::Task<> VrTeleoperationState::_sendOnChannel(QPointer<VrTeleoperationState> self, Channel channel,
                                                   QJsonObject command)
{
    if (!self) {
        co_return;
    }
    // Taken once per command. If a new gesture starts while this target is being published, the
    // stored token differs from this copy and the outcome is ignored.
    const Gesture token = self->_poseGestures.value(channel.slot);
    const QJsonObject wire = channel.kind == ChannelKind::pose ? self->_moveOnceCommand(command) : command;
    ArmTargetPublishOptions options;
    // Lets the port ask whether this command still belongs to the current control session and
    // gesture.
    options.isCurrentInput = [self, channel, token] {
        return self && self->_channelCurrent(channel) && self->_gestureCurrent(channel, token);
    };
    auto onResult = [self, channel, token](const ArmCommandResult &) {
        if (self && channel.kind == ChannelKind::pose && self->_channelCurrent(channel)) {
            self->_recordPoseAdmission(channel.slot, token, std::nullopt);
        }
    };
    auto onError = [self, channel, token](std::exception_ptr error) {
        if (self) {
            self->_onChannelError(channel, token, std::move(error));
        }
    };
    QCoro::Task<> publishing = channel.port->publishTarget(wire, std::move(onError), std::move(onResult),
                                                           commandOwnerForSlot(channel.slot), std::move(options));
    co_await publishing;
    // The state may have been destroyed, stopped or given a new gesture during the wait. The last
    // test makes the mark and its signal happen once per gesture: later targets return here until
    // _clearPoseAdmission removes the slot.
    if (!self || channel.kind != ChannelKind::pose || !self->_channelCurrent(channel) ||
        !self->_gestureCurrent(channel, token) || self->_poseSentSlots.contains(channel.slot)) {
        co_return;
    }
    self->_poseSentSlots.insert(channel.slot);
    emit self->changed();
}

void VrTeleoperationState::_onChannelError(const Channel &channel, const Gesture &token, std::exception_ptr error)
{
    // An error from an ended gesture or session must not be recorded for the current one or switch
    // VR off.
    if (!_channelCurrent(channel) || !_gestureCurrent(channel, token)) {
        return;
    }
    if (channel.kind == ChannelKind::pose) {
        if (const std::optional<ArmCommandException> refusal = armCommandError(error)) {
            _recordPoseAdmission(channel.slot, token, refusal->code());
        }
    } else {
        // The failed value was already noted as sent; forgetting it keeps it from holding back the
        // next trigger step.
        resetEndEffectorCommandTracking(channel.slot);
    }
    _onChannelFailure(channel, std::move(error));
}

void VrTeleoperationState::_onChannelFailure(const Channel &channel, std::exception_ptr error)
{
    if (!_channelCurrent(channel)) {
        return;
    }
    _log->error(kLogCategory, QStringLiteral("VR 输入发送失败（") + enumName(channel.slot) + QStringLiteral("）"),
                AppLogError(error));
    const std::optional<ArmCommandException> failure = armCommandError(error);
    // When control is preserved, the operator gets a notice and VR stays on, with its channels and
    // arms untouched.
    if (failure && failure->preservesControl()) {
        _showShortSnackBar(describeArmCommandException(*failure));
        return;
    }
    _container.set(vrGlobalEnabledProvider, false);
    _showShortSnackBar(failure ? describeArmCommandError(failure->code()) : kTransportFailedText);
    // The stop raises the generation as soon as it starts, so if both channels of a slot fail, the
    // second failure returns at the top and the operator sees one notice and one stop.
    startGuarded(stopVrControl(false));
}

bool VrTeleoperationState::_isDynamicModeActivatedForSlot(ArmSlot slot) const
{
    return _container.read(vrDynamicModeActivatedBySlotProvider).value(slot, false);
}

void VrTeleoperationState::_setDynamicModeActivatedForSlot(ArmSlot slot)
{
    QMap<ArmSlot, bool> activated = _container.read(vrDynamicModeActivatedBySlotProvider);
    activated.insert(slot, true);
    _container.set(vrDynamicModeActivatedBySlotProvider, std::move(activated));
}

QCoro::Task<bool> VrTeleoperationState::ensureDynamicModeForVr(ArmSlot slot)
{
    if (_isDynamicModeActivatedForSlot(slot)) {
        co_return true;
    }
    // Callers arriving while a request is running wait for its result instead of sending another
    // "enable_hold".
    if (const auto running = _holdActivations.constFind(slot); running != _holdActivations.constEnd()) {
        // Copied out of the map because the entry can be removed during the wait, which would
        // leave the iterator dangling.
        const SharedFuture<bool> shared = *running;
        co_return co_await shared;
    }
    const PortPtr port = _coordinatorForSlot(slot);
    if (!port) {
        co_return false;
    }
    const SharedPromise<bool> result;
    const SharedFuture<bool> activation = result.future();
    // Stored before the work starts: QCoro tasks run eagerly, so _activateHold could finish within
    // the call below, and an insert after it would leave a completed entry behind.
    _holdActivations.insert(slot, activation);
    startGuarded(_activateHold(slot, port, _controlGeneration, result));
    co_return co_await activation;
}

QCoro::Task<> VrTeleoperationState::_activateHold(ArmSlot slot, PortPtr port, qint64 generation,
                                                  SharedPromise<bool> result)
{
    // The member coroutine can resume after destruction, so self is tested before members are
    // used; port and result live in the coroutine's own frame.
    const QPointer<VrTeleoperationState> self(this);
    bool activated = false;
    std::exception_ptr failure;
    try {
        QCoro::Task<ArmCommandResult> sending = port->sendAndAwaitAnswer(
            QJsonObject{{QStringLiteral("type"), QStringLiteral("enable_hold")}}, commandOwnerForSlot(slot));
        co_await sending;
        // An answer alone is not enough. If a stop raised the generation from 3 to 4 during the
        // wait, or VR was switched off, the slot stays unmarked and the waiting callers get false.
        if (self && isActive() && generation == _controlGeneration && _container.read(vrGlobalEnabledProvider)) {
            _setDynamicModeActivatedForSlot(slot);
            activated = true;
        }
    } catch (const ArmCommandException &error) {
        // A refusal that leaves the arm in the GUI's hands keeps VR on: the next target asks again.
        if (!error.preservesControl()) {
            failure = std::current_exception();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        if (failure) {
            _failHoldActivation(slot, failure, generation);
        }
        // A stop clears the map, and a newer request may since have been stored for this slot.
        // Comparing futures ensures that only this request's own entry is removed.
        if (const auto entry = _holdActivations.constFind(slot);
            entry != _holdActivations.constEnd() && entry->sameAs(result.future())) {
            _holdActivations.remove(slot);
        }
    }
    // Completed even when the state is gone or the request failed, otherwise callers awaiting the
    // shared future would never resume. The entry is removed first, so a caller that asks again
    // starts a new request.
    result.complete(activated);
}

void VrTeleoperationState::_failHoldActivation(ArmSlot slot, std::exception_ptr error, qint64 generation)
{
    if (generation != _controlGeneration || !isActive()) {
        return;
    }
    _log->error(kLogCategory, QStringLiteral("VR 启动保持失败（") + enumName(slot) + QStringLiteral("）"),
                AppLogError(error));
    _container.set(vrGlobalEnabledProvider, false);
    const std::optional<ArmCommandException> refusal = armCommandError(error);
    _showShortSnackBar(refusal ? describeArmCommandError(refusal->code()) : kTransportFailedText);
    startGuarded(stopVrControl(false));
}

DeviceConfig VrTeleoperationState::deviceConfigForSlot(ArmSlot slot) const
{
    // A connected arm's configuration is looked up by its serial. Without a connection, the active
    // slot falls back to the current device configuration and any other slot to a default one.
    if (const std::optional<ArmConnection> connection = _container.read(connectedArmsProvider).get(slot)) {
        return _container.notifier(robotDeviceConfigsProvider).configForSerial(connection->serial());
    }
    if (slot == _container.read(activeArmSlotProvider)) {
        return _container.read(deviceConfigProvider);
    }
    return DeviceConfig();
}

void VrTeleoperationState::sendEndEffectorCommand(ArmSlot slot, double trigger)
{
    if (!_isDynamicModeActivatedForSlot(slot)) {
        return;
    }
    const DeviceConfig config = deviceConfigForSlot(slot);
    const bool enabled = _container.read(vrGlobalEnabledProvider);
    const VrEndEffectorTeleopTarget target = VrGripperTeleopPolicy::activeTarget(config, enabled);
    // A value remembered for a different target says nothing about this one, so it is dropped
    // before the comparison in shouldSend.
    if (const auto last = _lastEndEffectorTarget.constFind(slot);
        last != _lastEndEffectorTarget.constEnd() && *last != target) {
        resetEndEffectorCommandTracking(slot);
    }
    const std::optional<double> value = VrGripperTeleopPolicy::trackingValueForTrigger(config, enabled, trigger);
    if (!value) {
        resetEndEffectorCommandTracking(slot);
        return;
    }
    const SenderPtr sender = _latestSenderForSlot(slot, ChannelKind::endEffector);
    if (!sender) {
        resetEndEffectorCommandTracking(slot);
        return;
    }
    // The first value after a reset has no predecessor and is passed as none.
    const auto lastValue = _lastEndEffectorValue.constFind(slot);
    if (!VrGripperTeleopPolicy::shouldSend(
            lastValue == _lastEndEffectorValue.constEnd() ? std::nullopt : std::optional<double>(*lastValue), *value)) {
        return;
    }
    const std::optional<QJsonObject> command = VrGripperTeleopPolicy::buildCommand(config, trigger);
    if (!command) {
        resetEndEffectorCommandTracking(slot);
        return;
    }
    // Recorded only when the sender accepts the command. A rejected value leaves the old record in
    // place, so the next trigger step is not compared with something that was never queued.
    if (sender->submit(*command)) {
        _lastEndEffectorTarget.insert(slot, target);
        _lastEndEffectorValue.insert(slot, *value);
    }
}

QCoro::Task<> VrTeleoperationState::stopVrControl(bool notify)
{
    const QPointer<VrTeleoperationState> self(this);
    // Raised before the first wait, so answers and errors arriving while the channels wind down
    // are already stale. The copy later shows whether another stop or start has happened since.
    const qint64 generation = ++_controlGeneration;
    const std::shared_ptr<AppLogService> log = _log;
    // Should this state be destroyed while its channels wind down, the arms it used are still stopped.
    const QMap<ArmSlot, PortPtr> portsAtStart = _coordinatorsInUse;

    QList<SenderPtr> senders = _poseSenders.values();
    senders.append(_endEffectorSenders.values());
    std::vector<QCoro::Task<>> stopping;
    // The stops are all begun before the first is awaited, so the channels wind down together
    // rather than one after another.
    for (const SenderPtr &sender : senders) {
        stopping.push_back(sender->stop());
    }
    for (QCoro::Task<> &stop : stopping) {
        co_await stop;
    }

    QMap<ArmSlot, PortPtr> ports = portsAtStart;
    if (self) {
        _poseSenders.clear();
        _endEffectorSenders.clear();
        // Running activations hold their own promise and still complete for their callers; with
        // the map empty, a new request can start.
        _holdActivations.clear();
        resetEndEffectorCommandTracking();
        // A disposed instance, or one replaced by a newer page state, must not reset the shared
        // values here.
        if (isActive()) {
            resetControlState();
        }
        // Taken after the wait so that ports added meanwhile are included. Emptying the member at
        // the same time keeps an overlapping stop from releasing the same ports again.
        ports = std::exchange(_coordinatorsInUse, {});
    }

    std::vector<QCoro::Task<bool>> releases;
    for (auto it = ports.cbegin(); it != ports.cend(); ++it) {
        releases.push_back(_stopAndRelease(it.key(), it.value(), log));
    }
    bool allConfirmed = true;
    for (QCoro::Task<bool> &release : releases) {
        // The await stands on the left so that every release is awaited even after one returned
        // false; with the operands swapped, && would skip the rest. Results false then true give
        // false.
        allConfirmed = (co_await release) && allConfirmed;
    }
    // If a later stop or start has changed the generation, this result is outdated and no notice
    // is shown.
    if (self && generation == _controlGeneration && isActive() && notify && !allConfirmed) {
        _showShortSnackBar(kStopUnconfirmedText);
    }
}

QCoro::Task<bool> VrTeleoperationState::_stopAndRelease(ArmSlot slot, PortPtr port, std::shared_ptr<AppLogService> log)
{
    try {
        // The arm is brought to a hold while VR still owns it, and ownership is given up only
        // afterwards. If holding throws, the release is not attempted and the slot counts as
        // unconfirmed.
        QCoro::Task<> holding = port->stopAndHold();
        co_await holding;
        QCoro::Task<bool> releasing = port->releaseOwner(commandOwnerForSlot(slot));
        co_return co_await releasing;
    } catch (...) {
        log->error(kLogCategory, QStringLiteral("VR 控制权释放失败"), AppLogError(std::current_exception()));
        co_return false;
    }
}

} // namespace kestrix

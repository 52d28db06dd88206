/*
 * Turns the state frames of one link into provider values for one arm. A full frame passes the
 * connection lookup, the runtime check, the sequence guard and the field type check before its
 * status, joints, tools, diagnostics and pose are published. Values go out under the slot, under
 * the arm id when there is one, and to the single-arm providers while this arm is the active one.
 * Accepted frames also feed the rate counter and the time stamp that the watchdog compares with
 * the stale limit, so refused frames cannot keep an arm looking alive.
 */
#include "kestrix_gui_core/services/robot_state_subscription.h"

#include "kestrix_gui_core/communication/arm_state_message.h"
#include "kestrix_gui_core/models/arm_joint_count.h"
#include "kestrix_gui_core/models/motor_state.h"
#include "kestrix_gui_core/models/pose.h"
#include "kestrix_gui_core/models/robot_diagnostic_event.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/utils/json_value_helpers.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <QJsonArray>

#include <limits>

namespace kestrix {

namespace {

const QString kFullArmStateType = QStringLiteral("full_arm_state");
const QString kStateTimeout = QStringLiteral("state_timeout");
const QString kStateEpochMismatch = QStringLiteral("state_epoch_mismatch");
constexpr int kControllerDiagnosticsLimit = 8;
// Joint ids count from 1, so the accepted range is 1 to kArmJointCount inclusive.
constexpr int kFirstJoint = 1;

// 32 lower-case hexadecimal digits (a line feed after them is tolerated, as "$" of a pattern does).
bool isRuntimeId(const QJsonValue &value)
{
    if (!value.isString()) {
        return false;
    }
    const QString text = value.toString();
    const qsizetype digits = text.endsWith(u'\n') ? text.size() - 1 : text.size();
    if (digits != 32) {
        return false;
    }
    for (qsizetype index = 0; index < digits; ++index) {
        const char16_t unit = text[index].unicode();
        if (!((unit >= u'0' && unit <= u'9') || (unit >= u'a' && unit <= u'f'))) {
            return false;
        }
    }
    return true;
}

bool isNonBlankText(const QJsonValue &value)
{
    return value.isString() && !value.toString().trimmed().isEmpty();
}

// A value that is no object, or that MotorState refuses with a KestrixException, becomes none, so
// one bad motor does not cost the rest of the frame. Exceptions of other types pass through.
std::optional<MotorState> motorStateOf(const QJsonValue &value)
{
    if (!value.isObject()) {
        return std::nullopt;
    }
    try {
        return MotorState::fromJson(value.toObject());
    } catch (const KestrixException &) {
        return std::nullopt;
    }
}

// None means that the frame said nothing about faults. nextStatus() then keeps the flags of the
// previous status instead of clearing them.
std::optional<qint64> faultFlagsOf(const QJsonObject &state)
{
    const QJsonValue detail = state.value(QLatin1String("operational_detail"));
    if (!detail.isObject()) {
        return std::nullopt;
    }
    return jsonInteger(detail.toObject().value(QLatin1String("fault_flags")));
}

// A missing or mistyped stop state gives the unknown state, not none, so an accepted frame without
// one replaces the earlier stop state.
QString stopStateOf(const QJsonObject &state)
{
    const QJsonValue execution = state.value(QLatin1String("execution"));
    const QJsonValue stopState = execution.toObject().value(QLatin1String("stop_state"));
    return execution.isObject() && stopState.isString() ? stopState.toString() : ArmSessionStatus::kUnknownStopState;
}

QList<QJsonObject> controllerDiagnosticsOf(const QJsonObject &state)
{
    QList<QJsonObject> result;
    const QJsonValue diagnostics = state.value(QLatin1String("controller_diagnostics"));
    for (const QJsonValue &entry : diagnostics.toArray()) {
        // The limit counts kept objects, not array entries: with two numbers followed by ten
        // objects, the first eight objects are kept. A value that is no array gives an empty list.
        if (result.size() == kControllerDiagnosticsLimit) {
            break;
        }
        if (entry.isObject()) {
            result.append(entry.toObject());
        }
    }
    return result;
}

QString reasonOf(const QJsonObject &state, bool operational)
{
    if (operational) {
        return QStringLiteral("operational");
    }
    const QJsonValue reason = state.value(QLatin1String("state_reason"));
    // An absent, null or empty reason falls through to the general one, so a device that is not
    // operational is published with a non-empty reason.
    if (!reason.isNull() && !reason.isUndefined()) {
        const QString text = jsonTextForm(reason);
        if (!text.isEmpty()) {
            return text;
        }
    }
    return QStringLiteral("device_not_ready");
}

// Providers hold whole maps, so one entry is changed by reading the current map, deriving a new
// one and setting that. The entries of other arms are carried over.
template <class V>
void setEntry(ProviderContainer &container, const StateProvider<OrderedMap<QString, V>> &provider, const QString &key,
              const std::optional<V> &value)
{
    container.set(provider, container.read(provider).with(key, value));
}

template <class V>
void setEntry(ProviderContainer &container, const StateProvider<OrderedMap<ArmSlot, V>> &provider, ArmSlot key,
              const std::optional<V> &value)
{
    container.set(provider, container.read(provider).with(key, value));
}

// Builds a status in which whatever the update leaves out is taken from the old status, or from a
// default when there is none. A bare time-out therefore still shows the last known faults, stop
// state and diagnostics.
ArmSessionStatus nextStatus(ArmConnectionPhase phase, const QString &reason, const SessionStatusUpdate &update,
                            const std::optional<ArmSessionStatus> &old, bool motionReady, const QDateTime &now)
{
    ArmSessionStatus::Details details;
    details.stateSeq = update.stateSeq.value_or(old ? old->stateSeq() : 0);
    // Only the operational phase moves the time. If the last good frame came at 10:00:00 and the
    // watchdog reports at 10:00:03, the stale status still says 10:00:00, which shows how old the
    // values are.
    details.updatedAt = phase == ArmConnectionPhase::operational ? std::optional<QDateTime>(now)
                                                                 : (old ? old->updatedAt() : std::nullopt);
    details.faultFlags = update.faultFlags ? update.faultFlags : (old ? old->faultFlags() : std::nullopt);
    details.stopState = update.stopState.value_or(old ? old->stopState() : ArmSessionStatus::kUnknownStopState);
    details.motionReady = motionReady;
    details.invalidFeedbackJoints =
        update.invalidFeedbackJoints.value_or(old ? old->invalidFeedbackJoints() : QList<int>());
    details.faultDiagnostic = update.faultDiagnostic.value_or(old ? old->faultDiagnostic() : QJsonObject());
    details.controllerDiagnostics =
        update.controllerDiagnostics.value_or(old ? old->controllerDiagnostics() : QList<QJsonObject>());
    return ArmSessionStatus(phase, reason, details);
}

bool isStaleTimeout(const std::optional<ArmSessionStatus> &status)
{
    return status && status->phase() == ArmConnectionPhase::stale && status->reason() == kStateTimeout;
}

} // namespace

// Accepts a JSON number, decimal text or hexadecimal text with a 0x prefix, within the range of
// int. "0x0A" gives 10 and " 12 " gives 12, while "0x" alone and 2147483648 give none.
std::optional<int> parseCanId(const QJsonValue &value)
{
    if (value.isDouble()) {
        const std::optional<qint64> number = jsonInteger(value);
        if (number && *number >= std::numeric_limits<int>::min() && *number <= std::numeric_limits<int>::max()) {
            return static_cast<int>(*number);
        }
        return std::nullopt;
    }
    if (!value.isString()) {
        return std::nullopt;
    }
    const QString text = value.toString().trimmed();
    bool ok = false;
    int number = 0;
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        number = text.mid(2).toInt(&ok, 16);
    } else if (const std::optional<qint64> decimal = parseIntegerText(text)) {
        ok = *decimal >= std::numeric_limits<int>::min() && *decimal <= std::numeric_limits<int>::max();
        // The cast may wrap, but ok already rules such a value out: "4294967297" would become 1
        // here and is still returned as none.
        number = static_cast<int>(decimal.value_or(0));
    }
    return ok ? std::optional<int>(number) : std::nullopt;
}

RobotStateSubscription::RobotStateSubscription(ProviderContainer &container, ArmSlot slot, std::optional<QString> armId,
                                               RobotStateFanOutTimings timings, Hooks hooks)
    : _container(container), _slot(slot), _armId(std::move(armId)), _timings(timings), _hooks(std::move(hooks))
{
}

RobotStateSubscription::~RobotStateSubscription() = default;

// Looked up afresh for each full frame, so a connection that was withdrawn or replaced counts from
// the next frame on. With an arm id the slot is not consulted.
std::optional<ArmConnection> RobotStateSubscription::_connection() const
{
    if (_armId) {
        return _container.read(connectedArmInstancesProvider).get(*_armId);
    }
    return _container.read(connectedArmsProvider).get(_slot);
}

// Decides whether the single-arm providers may be written. Without this check, several connected
// arms would overwrite each other's values there.
bool RobotStateSubscription::_isActiveArm() const
{
    if (_armId) {
        return _container.read(activeArmIdProvider) == _armId;
    }
    return _container.read(activeArmSlotProvider) == _slot;
}

// Ends the watchdog at once and makes handleStateMap() ignore later frames. Calling it again has
// no further effect.
void RobotStateSubscription::stop()
{
    _stopped = true;
    _watchdog.reset();
}

void RobotStateSubscription::handleStateMap(const QJsonObject &map)
{
    if (_stopped || map.isEmpty()) {
        return;
    }
    // Pongs and other frame types carry nothing of the arm's session: they change no arm state,
    // but still give the rate a chance to be sampled.
    if (map.value(QLatin1String("type")) != QJsonValue(kFullArmStateType)) {
        _sampleRate(_timings.clock->monotonicMicros());
        return;
    }
    const std::optional<ArmConnection> connection = _connection();
    // Without a connection and its bridge id there is nothing to check the frame's identity
    // against, so it is ignored.
    if (!connection || connection->bridgeConnectionId().trimmed().isEmpty()) {
        return;
    }
    // The guard starts from the connection as it stands at the first full frame, not at
    // construction. Later frames do not reseed it from the connection; only a runtime change
    // replaces it.
    if (!_started) {
        _started = true;
        _knownRuntimeId = connection->runtimeId();
        _knownStateEpoch = connection->stateEpoch();
        _guard = std::make_unique<ArmStateSessionGuard>(connection->serial(), connection->bridgeConnectionId(),
                                                        connection->stateEpoch(), connection->stateSeq());
    }
    // Has to come before accept(): a restarted controller sends a new epoch, which the old guard
    // would refuse. When the change is believed, the guard is replaced first and this same frame
    // is judged by the new one.
    _noteRuntimeChange(map, *connection);
    const ArmStateFrameDecision decision = _guard->accept(map);
    if (!decision.accepted) {
        // A foreign epoch means that the values on show belong to another session, so the arm is
        // marked stale at once. Other refusals leave the published state as it is, and a sequence
        // jump is also reported.
        if (decision.reason == kStateEpochMismatch) {
            SessionStatusUpdate update;
            update.stateSeq = _guard->stateSeq();
            _updateSessionStatus(ArmConnectionPhase::stale, kStateEpochMismatch, update);
        } else if (decision.reason == ArmStateSessionGuard::kImplausibleSequenceJump) {
            _reportSequenceJump(map);
        }
        return;
    }
    // Checked after the guard, so only frames of the current session are reported as malformed. A
    // frame dropped here does not renew the accepted time or the frame count, so a stream of them
    // lets a running watchdog mark the arm stale.
    if (const std::optional<QString> field = _malformedField(map)) {
        _reportMalformed(*field);
        return;
    }
    _updateFromAcceptedFrame(map);
}

void RobotStateSubscription::_noteRuntimeChange(const QJsonObject &state, const ArmConnection &connection)
{
    const QJsonValue runtimeId = state.value(QLatin1String("runtime_id"));
    const QJsonValue stateEpoch = state.value(QLatin1String("state_epoch"));
    // The frames of a steady session name the runtime and epoch already known: nothing to check further.
    if (runtimeId.toString() == _knownRuntimeId && stateEpoch.toString() == _knownStateEpoch) {
        return;
    }
    const std::optional<qint64> stateSeq = jsonInteger(state.value(QLatin1String("state_seq")));
    // A new runtime is believed only if the frame also names this connection's serial and bridge
    // and carries a well-formed runtime id, an epoch and a sequence number of at least 0.
    // Otherwise a stray frame could reset the guard and invalidate the coordinator.
    const bool identityMatches =
        isNonBlankText(runtimeId) && isRuntimeId(runtimeId) && isNonBlankText(stateEpoch) &&
        state.value(QLatin1String("serial_number")) == QJsonValue(connection.serial()) &&
        state.value(QLatin1String("bridge_connection_id")) == QJsonValue(connection.bridgeConnectionId()) && stateSeq &&
        *stateSeq >= 0;
    if (!identityMatches) {
        return;
    }
    // The coordinator hears of the new runtime before any value of this frame is published.
    if (_hooks.runtimeChanged) {
        _hooks.runtimeChanged(runtimeId.toString(), stateEpoch.toString());
    }
    _knownRuntimeId = runtimeId.toString();
    _knownStateEpoch = stateEpoch.toString();
    // Starting one below the frame's own number makes this frame the next in sequence. With
    // state_seq 120 the guard starts at 119, and with 0 it starts at -1.
    _guard = std::make_unique<ArmStateSessionGuard>(connection.serial(), connection.bridgeConnectionId(),
                                                    _knownStateEpoch, *stateSeq - 1);
}

// Returns the first field with the wrong JSON type. An absent field is fine, but one that is
// present as null counts as malformed.
std::optional<QString> RobotStateSubscription::_malformedField(const QJsonObject &state) const
{
    if (state.contains(QLatin1String("joints")) && !state.value(QLatin1String("joints")).isArray()) {
        return QStringLiteral("joints");
    }
    for (const QLatin1String field :
         {QLatin1String("gripper"), QLatin1String("end_effector"), QLatin1String("eef_pose")}) {
        if (state.contains(field) && !state.value(field).isObject()) {
            return QString(field);
        }
    }
    return std::nullopt;
}

// Limits the log to one entry per field and interval. Of three bad "joints" frames within an
// interval, the first is logged with 0 suppressed and the other two are counted; the first bad one
// after the interval is logged with 2. Other fields have their own count.
void RobotStateSubscription::_reportMalformed(const QString &field)
{
    const qint64 now = _timings.clock->monotonicMicros();
    const auto logged = _malformedLoggedAt.constFind(field);
    if (logged != _malformedLoggedAt.constEnd() && now - *logged < _timings.malformedLogInterval.count()) {
        ++_malformedSuppressed[field];
        return;
    }
    // take() also removes the count, so the next interval starts from 0; for a field without a
    // count it returns 0.
    const qint64 suppressed = _malformedSuppressed.take(field);
    _malformedLoggedAt.insert(field, now);
    if (_hooks.malformedFrame) {
        _hooks.malformedFrame(field, suppressed);
    }
}

// Such a frame changes nothing, like any refused frame; the log says once why frames are being dropped,
// since a stream of them would otherwise look like a healthy link with a stale arm.
void RobotStateSubscription::_reportSequenceJump(const QJsonObject &state)
{
    if (_sequenceJumpReported) {
        return;
    }
    _sequenceJumpReported = true;
    if (_hooks.implausibleSequenceJump) {
        _hooks.implausibleSequenceJump(_guard->stateSeq(),
                                       jsonInteger(state.value(QLatin1String("state_seq"))).value_or(0));
    }
}

void RobotStateSubscription::_updateFromAcceptedFrame(const QJsonObject &state)
{
    ++_framesSinceSample;
    const qint64 now = _timings.clock->monotonicMicros();
    _lastAcceptedMicros = now;
    // Started by the first accepted frame, so a link that has not delivered one is not declared
    // stale by this timer. Later frames only renew the time that it compares.
    if (!_watchdog) {
        _watchdog = _timings.clock->startPeriodic(_timings.watchdogInterval, [this] { _armStateWatchdog(); });
    }

    // Only a JSON true counts; a 1, the text "true" or a missing field means not operational.
    const bool operational = state.value(QLatin1String("operational")) == QJsonValue(true);
    SessionStatusUpdate update;
    update.stateSeq = _guard->stateSeq();
    update.faultFlags = faultFlagsOf(state);
    update.stopState = stopStateOf(state);
    update.motionReady = operational;
    update.invalidFeedbackJoints = invalidFeedbackJointIds(state);
    update.faultDiagnostic = state.value(QLatin1String("fault_diagnostic")).toObject();
    update.controllerDiagnostics = controllerDiagnosticsOf(state);
    // The phase here says that valid frames arrive, not that the arm can move. A device that is
    // not ready still gets the operational phase, with motionReady false and its own reason.
    _updateSessionStatus(ArmConnectionPhase::operational, reasonOf(state, operational), update);

    _updateJoints(state);
    _updateTools(state);
    _updateDiagnostics(state);
    _updatePose(state);
    _sampleRate(now);
}

// Bad entries are skipped one by one: those that are no object, have no usable can_id or do not
// parse as a motor. The remaining ids are then cut down to the arm's own joints, so other motors
// in the list do not appear as joints.
void RobotStateSubscription::_updateJoints(const QJsonObject &state)
{
    if (!state.contains(QLatin1String("joints"))) {
        return;
    }
    JointStates parsed;
    for (const QJsonValue &entry : state.value(QLatin1String("joints")).toArray()) {
        if (!entry.isObject()) {
            continue;
        }
        const std::optional<int> canId = parseCanId(entry.toObject().value(QLatin1String("can_id")));
        if (!canId) {
            continue;
        }
        if (const std::optional<MotorState> motor = motorStateOf(entry)) {
            parsed.insert(*canId, *motor);
        }
    }
    JointStates joints;
    for (const auto &[canId, motor] : parsed) {
        if (canId >= kFirstJoint && canId <= kArmJointCount) {
            joints.insert(canId, motor);
        }
    }
    // A frame without a usable joint keeps the last known joints on show instead of blanking them.
    if (joints.isEmpty()) {
        return;
    }
    if (_armId) {
        setEntry(_container, jointStatesByArmIdProvider, *_armId, std::optional<JointStates>(joints));
    }
    _container.notifier(jointStatesBySlotProvider).updateAll(_slot, joints);
    if (_isActiveArm()) {
        _container.notifier(jointStatesProvider).updateAll(joints);
    }
}

// Unlike joints and pose, a tool missing from the frame is published as none, so a removed tool
// does not stay on show.
void RobotStateSubscription::_updateTools(const QJsonObject &state)
{
    std::optional<MotorState> gripper = motorStateOf(state.value(QLatin1String("gripper")));
    std::optional<MotorState> endEffector;
    const QJsonValue endEffectorValue = state.value(QLatin1String("end_effector"));
    if (std::optional<MotorState> parsed = motorStateOf(endEffectorValue)) {
        // An end effector of type "gripper" is published as the gripper and takes precedence over
        // the separate "gripper" field; the end effector itself is then none. If it does not
        // parse, the "gripper" field stands.
        if (endEffectorValue.toObject().value(QLatin1String("type")) == QJsonValue(QStringLiteral("gripper"))) {
            gripper = parsed;
        } else {
            endEffector = parsed;
        }
    }
    setEntry(_container, gripperStateBySlotProvider, _slot, gripper);
    setEntry(_container, endEffectorStateBySlotProvider, _slot, endEffector);
    if (_armId) {
        setEntry(_container, gripperStateByArmIdProvider, *_armId, gripper);
        setEntry(_container, endEffectorStateByArmIdProvider, *_armId, endEffector);
    }
    if (_isActiveArm()) {
        _container.set(gripperStateProvider, gripper);
        _container.set(endEffectorStateProvider, endEffector);
    }
}

void RobotStateSubscription::_updateDiagnostics(const QJsonObject &state)
{
    const QList<RobotDiagnosticEvent> events =
        RobotDiagnosticEvent::listFromJson(state.value(QLatin1String("diagnostics")));
    // The keyed maps get none for an empty list, whereas the active arm's provider gets the empty
    // list itself. The latest event is the last one in the frame's array, so it relies on the
    // order in which they were sent.
    const std::optional<QList<RobotDiagnosticEvent>> entry =
        events.isEmpty() ? std::nullopt : std::optional<QList<RobotDiagnosticEvent>>(events);
    if (_armId) {
        setEntry(_container, robotDiagnosticsByArmIdProvider, *_armId, entry);
    }
    setEntry(_container, robotDiagnosticsBySlotProvider, _slot, entry);
    if (_isActiveArm()) {
        _container.set(robotDiagnosticsProvider, events);
        _container.set(latestRobotDiagnosticProvider, events.isEmpty()
                                                          ? std::optional<RobotDiagnosticEvent>()
                                                          : std::optional<RobotDiagnosticEvent>(events.last()));
    }
}

void RobotStateSubscription::_updatePose(const QJsonObject &state)
{
    if (!state.contains(QLatin1String("eef_pose"))) {
        return;
    }
    std::optional<Pose> pose;
    // A missing or refused pose keeps the previous one, and the rest of the frame still counts.
    try {
        pose = Pose::fromJson(state.value(QLatin1String("eef_pose")).toObject());
    } catch (const KestrixException &) {
        return;
    }
    if (_armId) {
        setEntry(_container, endEffectorPoseByArmIdProvider, *_armId, pose);
    }
    setEntry(_container, endEffectorPoseBySlotProvider, _slot, pose);
    if (_isActiveArm()) {
        _container.set(endEffectorPoseProvider, pose);
    }
}

// Publishes accepted frames per second, at most once per sample interval. The first call has no
// start time, so it publishes 0.0 and opens the window. Example: 50 frames in 1002345 microseconds
// count as 1002 ms, 50 / 1.002 is about 49.9002, and 49.9 is published.
void RobotStateSubscription::_sampleRate(qint64 now)
{
    if (_lastSampleMicros && now - *_lastSampleMicros < _timings.rateSampleInterval.count()) {
        return;
    }
    const qint64 elapsedMillis = _lastSampleMicros ? (now - *_lastSampleMicros) / 1000 : 0;
    const double elapsedSeconds = static_cast<double>(elapsedMillis) / 1000.0;
    // The elapsed time is 0 on the first sample and below one millisecond, so the test also
    // prevents a division by zero.
    const double rate = elapsedSeconds > 0 ? static_cast<double>(_framesSinceSample) / elapsedSeconds : 0.0;
    _publishRate(QString::number(rate, 'f', 1).toDouble());
    _framesSinceSample = 0;
    _lastSampleMicros = now;
}

void RobotStateSubscription::_publishRate(double rate)
{
    if (_armId) {
        setEntry(_container, stateHzByArmIdProvider, *_armId, std::optional<double>(rate));
    }
    setEntry(_container, stateHzBySlotProvider, _slot, std::optional<double>(rate));
    if (_isActiveArm()) {
        _container.set(stateHzProvider, rate);
    }
}

void RobotStateSubscription::_updateSessionStatus(ArmConnectionPhase phase, const QString &reason,
                                                  const SessionStatusUpdate &update)
{
    // The slot and the arm id can hold different earlier statuses, so each new status is derived
    // from its own predecessor.
    const std::optional<ArmSessionStatus> oldSlot = _container.read(armSessionStatusBySlotProvider).get(_slot);
    const std::optional<ArmSessionStatus> oldArm =
        _armId ? _container.read(armSessionStatusByArmIdProvider).get(*_armId) : std::nullopt;

    // Recognises the watchdog's call, which carries no data. An epoch mismatch has another reason
    // and a sequence number, so it is published each time.
    const bool bareTimeout = phase == ArmConnectionPhase::stale && reason == kStateTimeout && !update.stateSeq &&
                             !update.faultFlags && !update.stopState;
    // The watchdog keeps ticking while a link is silent; without this return, each tick would
    // publish the same stale status again. With an arm id, both entries have to show the time-out
    // already.
    if (bareTimeout && isStaleTimeout(oldSlot) && (!_armId || isStaleTimeout(oldArm))) {
        return;
    }

    // Readiness is carried over only within the operational phase. In any other phase it is forced
    // to false, so a stale arm is not shown as ready to move.
    bool motionReady = false;
    if (phase == ArmConnectionPhase::operational) {
        motionReady = update.motionReady.value_or(oldSlot ? oldSlot->motionReady() : false);
    }
    const QDateTime now = _timings.clock->utcNow();
    setEntry(_container, armSessionStatusBySlotProvider, _slot,
             std::optional<ArmSessionStatus>(nextStatus(phase, reason, update, oldSlot, motionReady, now)));
    if (_armId) {
        setEntry(_container, armSessionStatusByArmIdProvider, *_armId,
                 std::optional<ArmSessionStatus>(nextStatus(phase, reason, update, oldArm, motionReady, now)));
    }
    if (_isActiveArm()) {
        QString label = QStringLiteral("状态同步中");
        if (phase == ArmConnectionPhase::operational) {
            label = kArmConnectedLabel;
        } else if (phase == ArmConnectionPhase::stale) {
            label = QStringLiteral("状态超时");
        }
        _container.set(connectionStatusProvider, label);
    }
}

// Runs on the timer, so staleness shows at the first tick after the limit. With a limit of 1000 ms
// and ticks every 250 ms, for example, an arm turns stale more than 1000 ms and up to about 1250
// ms after its last frame. Silence of exactly the limit is still accepted.
void RobotStateSubscription::_armStateWatchdog()
{
    if (!_lastAcceptedMicros) {
        return;
    }
    if (_timings.clock->monotonicMicros() - *_lastAcceptedMicros <= _timings.staleLimit.count()) {
        return;
    }
    _updateSessionStatus(ArmConnectionPhase::stale, kStateTimeout);
    // A silent link has no rate: without this the last sample would stay on show after the link dropped.
    _publishRate(0.0);
    _framesSinceSample = 0;
    // Forgetting the window's start keeps the silence out of the next average. The next sample
    // publishes 0.0 and opens a new window, and the one after it gives a real rate again.
    _lastSampleMicros.reset();
}

} // namespace kestrix

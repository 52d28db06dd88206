// Stopping with ArmCommandCoordinator: the tests a state frame must pass before it may confirm a
// stop or a disable, and the late release of an arm whose disable was confirmed only afterwards.

#include "kestrix_gui_core/services/arm_command_coordinator.h"

#include "kestrix_gui_core/services/arm_command_wire.h"
#include "kestrix_gui_core/utils/json_value_helpers.h"

#include <QJsonArray>

#include <set>

namespace kestrix {

namespace {

const QJsonValue kTrue(true);

bool isTrue(const QJsonValue &value)
{
    return value == kTrue;
}

} // namespace

bool ArmCommandCoordinator::_shutdownFeedbackValid(const QJsonObject &state, qint64 after) const
{
    if (state.value(QLatin1String("runtime_id")).toString() != _effectiveRuntimeId() ||
        !state.value(QLatin1String("runtime_id")).isString() ||
        state.value(QLatin1String("state_epoch")).toString() != _stateEpoch ||
        state.value(QLatin1String("bridge_connection_id")).toString() != _connection.bridgeConnectionId()) {
        return false;
    }
    const auto sequence = ArmCommandWire::integer(state.value(QLatin1String("state_seq")));
    if (!sequence || *sequence <= after) {
        return false;
    }
    const QJsonValue detail = state.value(QLatin1String("operational_detail"));
    if (!detail.isObject() || !isTrue(detail.toObject().value(QLatin1String("feedback_fresh"))) ||
        !isTrue(detail.toObject().value(QLatin1String("all_feedback_valid")))) {
        return false;
    }
    const auto feedbackAge = jsonFiniteNumber(state.value(QLatin1String("feedback_age_ms")));
    if (!feedbackAge || *feedbackAge < 0) {
        return false;
    }
    const QJsonValue joints = state.value(QLatin1String("joints"));
    if (!joints.isArray() || joints.toArray().size() != 6) {
        return false;
    }
    std::set<qint64> canIds;
    for (const QJsonValue &joint : joints.toArray()) {
        const QJsonObject object = joint.toObject();
        const auto canId = ArmCommandWire::integer(object.value(QLatin1String("can_id")));
        if (!joint.isObject() || !isTrue(object.value(QLatin1String("valid"))) ||
            !object.value(QLatin1String("enable")).isBool() || !canId || *canId < 1 || *canId > 6) {
            return false;
        }
        canIds.insert(*canId);
    }
    return canIds.size() == 6;
}

bool ArmCommandCoordinator::_shutdownStopConfirmed(const QJsonObject &state)
{
    const QJsonValue execution = state.value(QLatin1String("execution"));
    if (!execution.isObject() ||
        execution.toObject().value(QLatin1String("stop_state")).toString() != QLatin1String("CONFIRMED")) {
        return false;
    }
    const QJsonValue operation = state.value(QLatin1String("operation"));
    if (!operation.isObject()) {
        return true;
    }
    const QJsonObject running = operation.toObject();
    if (isTrue(running.value(QLatin1String("active"))) || isTrue(running.value(QLatin1String("active_operation")))) {
        return false;
    }
    const QJsonValue activity = running.value(QLatin1String("activity"));
    if (!activity.isObject()) {
        return true;
    }
    for (const char *channel : {"arm", "end_effector"}) {
        const QJsonValue entry = activity.toObject().value(QLatin1String(channel));
        if (entry.isObject() && isTrue(entry.toObject().value(QLatin1String("active")))) {
            return false;
        }
    }
    return true;
}

bool ArmCommandCoordinator::_shutdownEndEffectorDisabled(const QJsonObject &state)
{
    const QJsonValue endEffector = state.value(QLatin1String("end_effector"));
    if (!endEffector.isObject()) {
        return true;
    }
    const QJsonObject tool = endEffector.toObject();
    if (ArmCommandWire::integer(tool.value(QLatin1String("can_id"))) == 0 ||
        tool.value(QLatin1String("type")).toString() == QLatin1String("none")) {
        return true;
    }
    return isTrue(tool.value(QLatin1String("valid"))) && tool.value(QLatin1String("enable")) == QJsonValue(false);
}

bool ArmCommandCoordinator::_allJointsDisabled(const QJsonObject &state)
{
    for (const QJsonValue &joint : state.value(QLatin1String("joints")).toArray()) {
        if (joint.toObject().value(QLatin1String("enable")) != QJsonValue(false)) {
            return false;
        }
    }
    return true;
}

void ArmCommandCoordinator::_applyLateRelease(const QJsonObject &state)
{
    if (!_shutdownStateSeq || _disposed || _transportLost || _maintenanceSession || _keepQuiesced ||
        _shutdownInFlight.isValid()) {
        return;
    }
    if (!_shutdownFeedbackValid(state, *_shutdownStateSeq) || !_shutdownStopConfirmed(state) ||
        !_allJointsDisabled(state) || !_shutdownEndEffectorDisabled(state) ||
        state.value(QLatin1String("execution")).toObject().value(QLatin1String("enabled_state")).toString() !=
            QLatin1String("DISABLED")) {
        return;
    }
    _shutdownStateSeq.reset();
    _quiescing = false;
    _disableConfirmed = true;
    _activeOperations.clear();
    _terminalOperation.reset();
    _motionTargetActive = false;
    _lastMotionOperationId.reset();
}

} // namespace kestrix

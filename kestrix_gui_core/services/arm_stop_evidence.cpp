/*
 * Decides from a single state frame whether an arm has stopped, is disabled or is idle, and which
 * operations it still runs. The frame's origin, age and completeness are judged separately from
 * its stop state, so a caller that needs both has to ask for both. The stop test is the base on
 * which the disabled and the maintenance tests build, each adding conditions of its own. The
 * functions keep no state between calls; most answer with a bool, while the maintenance test
 * reports a refusal by throwing.
 */
#include "kestrix_gui_core/services/arm_stop_evidence.h"

#include "kestrix_gui_core/models/arm_joint_count.h"
#include "kestrix_gui_core/services/arm_command_wire.h"
#include "kestrix_gui_core/utils/json_value_helpers.h"

#include <QJsonArray>
#include <QStringList>

#include <set>

namespace kestrix::ArmStopEvidence {

using ArmCommandWire::failure;

namespace {

const QJsonValue kTrue(true);

// Only the JSON boolean true passes; a missing field, the number 1 or the string "true" does not.
bool isTrue(const QJsonValue &value)
{
    return value == kTrue;
}

} // namespace

// Works from the cheapest doubt to the most detailed: whose frame it is, whether it is newer,
// whether the controller calls its feedback fresh and valid, and last whether the joint list bears
// that out.
bool isValidFeedback(const QJsonObject &state, qint64 after, const FeedbackSource &source)
{
    // A coordinator that lacks one of its identities cannot tell its own session's frames from any
    // other's, so it can prove nothing.
    const auto matches = [&state](const char *key, const QString &expected) {
        const QJsonValue value = state.value(QLatin1String(key));
        return !expected.isEmpty() && value.isString() && value.toString() == expected;
    };
    if (!matches("runtime_id", source.runtimeId) || !matches("state_epoch", source.stateEpoch) ||
        !matches("bridge_connection_id", source.bridgeConnectionId)) {
        return false;
    }
    const auto sequence = ArmCommandWire::integer(state.value(QLatin1String("state_seq")));
    // The frame at `after` itself is too old: with `after` at 10, sequence 10 fails and 11 goes on
    // to the next test.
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
    if (!joints.isArray() || joints.toArray().size() != kArmJointCount) {
        return false;
    }
    // The list has exactly kArmJointCount entries and each id lies in range, so a full set means
    // that every joint appears once. A repeated id, such as 1, 2, 2 where 1, 2, 3 was due, leaves
    // the set one short.
    std::set<qint64> canIds;
    for (const QJsonValue &joint : joints.toArray()) {
        const QJsonObject object = joint.toObject();
        const auto canId = ArmCommandWire::integer(object.value(QLatin1String("can_id")));
        // "enable" must be a boolean, but either value will do: valid feedback says nothing yet
        // about the joint being off.
        if (!joint.isObject() || !isTrue(object.value(QLatin1String("valid"))) ||
            !object.value(QLatin1String("enable")).isBool() || !canId || *canId < 1 || *canId > kArmJointCount) {
            return false;
        }
        canIds.insert(*canId);
    }
    return canIds.size() == kArmJointCount;
}

bool stopConfirmed(const QJsonObject &state)
{
    const QJsonValue execution = state.value(QLatin1String("execution"));
    // Without an explicit "CONFIRMED" nothing else is considered; an absent execution object or
    // any other stop state means not stopped.
    if (!execution.isObject() ||
        execution.toObject().value(QLatin1String("stop_state")).toString() != QLatin1String("CONFIRMED")) {
        return false;
    }
    const QJsonValue operation = state.value(QLatin1String("operation"));
    // From here on the frame can only contradict the confirmation. An absent "operation" or
    // "activity" object reports nothing running, so the confirmation stands.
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
    // A single busy channel is enough to refuse, even when the flags of the operation as a whole
    // are not set.
    for (const char *channel : {"arm", "end_effector"}) {
        const QJsonValue entry = activity.toObject().value(QLatin1String(channel));
        if (entry.isObject() && isTrue(entry.toObject().value(QLatin1String("active")))) {
            return false;
        }
    }
    return true;
}

bool endEffectorDisabled(const QJsonObject &state)
{
    const QJsonValue endEffector = state.value(QLatin1String("end_effector"));
    if (!endEffector.isObject()) {
        return true;
    }
    const QJsonObject tool = endEffector.toObject();
    // An arm without a tool counts as having its tool disabled. A missing "can_id" gives no
    // number, which differs from 0, so it does not pass as "no tool" by itself.
    if (ArmCommandWire::integer(tool.value(QLatin1String("can_id"))) == 0 ||
        tool.value(QLatin1String("type")).toString() == QLatin1String("none")) {
        return true;
    }
    // The tool's "enable" is believed only together with valid feedback, and it must be exactly
    // false; a missing value is not taken as off.
    return isTrue(tool.value(QLatin1String("valid"))) && tool.value(QLatin1String("enable")) == QJsonValue(false);
}

// A joint without "enable" counts as not disabled. An empty or missing list has no joint to object
// and gives true, so completeness of the list has to come from isValidFeedback.
bool allJointsDisabled(const QJsonObject &state)
{
    for (const QJsonValue &joint : state.value(QLatin1String("joints")).toArray()) {
        if (joint.toObject().value(QLatin1String("enable")) != QJsonValue(false)) {
            return false;
        }
    }
    return true;
}

bool disabled(const QJsonObject &state)
{
    // The drives being off is not enough: the confirmed stop and the arm's own "DISABLED" must be
    // in the same frame.
    return stopConfirmed(state) && allJointsDisabled(state) && endEffectorDisabled(state) &&
           state.value(QLatin1String("execution")).toObject().value(QLatin1String("enabled_state")).toString() ==
               QLatin1String("DISABLED");
}

bool maintenanceIdle(const QJsonObject &state)
{
    const QJsonValue driver = state.value(QLatin1String("driver"));
    const auto activeFaults = ArmCommandWire::integer(driver.toObject().value(QLatin1String("active_fault_flags")));
    // An unreadable fault field yields no number, which also differs from 0, so unknown faults
    // refuse maintenance just as reported ones do.
    if (!driver.isObject() || activeFaults != 0) {
        throw failure(QStringLiteral("maintenance_fault_or_unknown"));
    }
    const QJsonValue operation = state.value(QLatin1String("operation"));
    // Stricter than stopConfirmed alone, which accepts a frame without "operation": here the
    // object must exist and say that it is not active.
    if (!operation.isObject() || operation.toObject().value(QLatin1String("active")) != QJsonValue(false) ||
        !stopConfirmed(state)) {
        throw failure(QStringLiteral("maintenance_runtime_not_idle"));
    }
    return true;
}

QList<QJsonObject> activeOperations(const QJsonObject &state)
{
    QList<QJsonObject> operations;
    const QJsonObject operation = state.value(QLatin1String("operation")).toObject();
    const QJsonValue activity = operation.value(QLatin1String("activity"));
    if (activity.isObject()) {
        for (const char *channel : {"arm", "end_effector"}) {
            const QJsonObject entry = activity.toObject().value(QLatin1String(channel)).toObject();
            if (entry.value(QLatin1String("active")) == QJsonValue(true)) {
                operations.append(entry.value(QLatin1String("operation_id")).toObject());
            }
        }
    }
    // The operation as a whole may be the same one a channel has already named, so the collected
    // ids go through distinctOperations before they are returned.
    if (operation.value(QLatin1String("active")) == QJsonValue(true) ||
        operation.value(QLatin1String("active_operation")) == QJsonValue(true)) {
        operations.append(operation.value(QLatin1String("operation_id")).toObject());
    }
    return distinctOperations(operations);
}

QList<QJsonObject> distinctOperations(const QList<QJsonObject> &operations)
{
    QList<QJsonObject> distinct;
    QStringList keys;
    for (const QJsonObject &operationId : operations) {
        // Ids that are not valid are dropped before a key is made from them, so an active entry
        // without a usable id does not show up in the result.
        if (!ArmCommandWire::isValidOperationId(operationId)) {
            continue;
        }
        const QString key = ArmCommandWire::completionKey(operationId);
        if (!keys.contains(key)) {
            keys.append(key);
            distinct.append(operationId);
        }
    }
    return distinct;
}

} // namespace kestrix::ArmStopEvidence

/*
 * Judges a command object and returns nothing if it is acceptable, or the reason code of the first
 * rule it breaks. The type selects an entry in a static table, the whole payload is then walked
 * for size, depth and plain values, unknown keys are refused, and last the entry's own check looks
 * at the fields. That order lets the individual checks assume a bounded payload with known
 * top-level keys. No state is kept between commands, so rules that span several commands are not
 * covered.
 */
#include "kestrix_gui_core/models/arm_command_validation.h"

#include "kestrix_gui_core/utils/json_value_helpers.h"

#include <QHash>
#include <QJsonArray>
#include <QSet>

#include <cmath>

namespace kestrix {

namespace {

// Bounds of what a command may carry: deep or huge payloads are refused before they reach
// the link, whatever their kind.
constexpr qsizetype kMaxListElements = 10000;
// Counts the entries of one map, as the list bound counts the elements of one list; neither limits
// the total over the whole payload.
constexpr qsizetype kMaxMapEntries = 1000;
// The command itself is depth 0 and its field values depth 1. A value at depth 16 is accepted, one
// at depth 17 refused, even if it is a plain number.
constexpr int kMaxValueDepth = 16;

// Hold commands may not ask for more than the arm's safe hold limits.
struct MotionLimitBound {
    const char *key;
    // Inclusive; the lower end is zero and is itself excluded.
    double bound;
};
// Used for enable_hold and start_gravity_compensation, the two kinds that share
// checkHoldMotionLimits.
constexpr MotionLimitBound kHoldMotionLimits[] = {{"max_vel", 40.0}, {"max_acc", 160.0}, {"max_jerk", 200.0}};

// Limits the magnitude, so it holds for both directions of rotation.
constexpr double kMaxScrewdriverSpeed = 40.0;

constexpr QLatin1String kInvalidType("invalid_command_type");
constexpr QLatin1String kInvalidPayload("invalid_command_payload");
constexpr QLatin1String kInvalidMotionTarget("invalid_motion_target");
constexpr QLatin1String kMotionLimitOutOfRange("motion_limit_out_of_range");
constexpr QLatin1String kInvalidStreamTarget("invalid_stream_target");
constexpr QLatin1String kInvalidEndEffectorTarget("invalid_end_effector_target");

using Verdict = std::optional<QString>;

// Declared ahead because maps and lists call it for their contents while it calls them for nested
// containers.
bool isPlainValue(const QJsonValue &value, int depth);

bool isPlainMap(const QJsonObject &map, int depth)
{
    // The size is compared before the walk, so an oversized map is refused without visiting its
    // entries.
    if (depth > kMaxValueDepth || map.size() > kMaxMapEntries) {
        return false;
    }
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        if (!isPlainValue(it.value(), depth + 1)) {
            return false;
        }
    }
    return true;
}

bool isPlainList(const QJsonArray &list, int depth)
{
    if (list.size() > kMaxListElements) {
        return false;
    }
    for (const QJsonValue &element : list) {
        if (!isPlainValue(element, depth + 1)) {
            return false;
        }
    }
    return true;
}

bool isPlainValue(const QJsonValue &value, int depth)
{
    if (depth > kMaxValueDepth) {
        return false;
    }
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Bool:
    case QJsonValue::String:
        return true;
    case QJsonValue::Double:
        // A QJsonValue can hold NaN or infinity in memory, but JSON has no notation for them.
        return std::isfinite(value.toDouble());
    case QJsonValue::Array:
        // The depth is passed on unchanged; the list and map functions add one for their contents,
        // so a nesting level is counted once.
        return isPlainList(value.toArray(), depth);
    case QJsonValue::Object:
        return isPlainMap(value.toObject(), depth);
    case QJsonValue::Undefined:
        break;
    }
    return false;
}

bool hasOnlyFields(const QJsonObject &map, const QSet<QString> &allowed)
{
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        if (!allowed.contains(it.key())) {
            return false;
        }
    }
    return true;
}

bool isTargetKind(const QJsonValue &value)
{
    // Case-sensitive, and a missing field compares unequal to both texts, so it is refused without
    // a separate test.
    return value == QLatin1String("JOINT") || value == QLatin1String("POSE");
}

Verdict noFurtherRules(const QJsonObject &)
{
    // Gives kinds without fields of their own a function to call, so validateArmCommand needs no
    // null test.
    return std::nullopt;
}

Verdict checkOperationQuery(const QJsonObject &command)
{
    // Checks the shape only; what the id contains is not looked at here. Verdict{} also gives the
    // conditional its type, to which the code constant is converted.
    return command.value(QLatin1String("operation_id")).isObject() ? Verdict{} : kInvalidPayload;
}

Verdict checkRequestOutcome(const QJsonObject &command)
{
    return command.value(QLatin1String("request_id")).isString() ? Verdict{} : kInvalidPayload;
}

Verdict checkMoveOnce(const QJsonObject &command)
{
    const QJsonValue target = command.value(QLatin1String("target"));
    // Both objects are required; the target's type is read only after the target is known to be an
    // object.
    if (!target.isObject() || !command.value(QLatin1String("requirements")).isObject()) {
        return kInvalidMotionTarget;
    }
    return isTargetKind(target.toObject().value(QLatin1String("type"))) ? Verdict{} : kInvalidMotionTarget;
}

Verdict checkHoldMotionLimits(const QJsonObject &command)
{
    for (const auto &limit : kHoldMotionLimits) {
        const QJsonValue value = command.value(QLatin1String(limit.key));
        // A limit that is absent or null counts as not requested.
        if (value.isUndefined() || value.isNull()) {
            continue;
        }
        const auto number = jsonFiniteNumber(value);
        // For max_vel, 40 passes while 0, -5 and 40.1 are refused. The empty case is tested first
        // because the comparisons dereference the number.
        if (!number || *number <= 0.0 || *number > limit.bound) {
            return kMotionLimitOutOfRange;
        }
    }
    return std::nullopt;
}

Verdict checkStartStream(const QJsonObject &command)
{
    const QJsonValue firstTarget = command.value(QLatin1String("first_target"));
    if (!isTargetKind(command.value(QLatin1String("target_type"))) || !firstTarget.isObject()) {
        return kInvalidStreamTarget;
    }
    const QJsonObject first = firstTarget.toObject();
    const auto seq = jsonFiniteNumber(first.value(QLatin1String("seq")));
    // A stream opens with sequence number 1, which leaves the numbers from 2 upwards to
    // stream_update.
    if (!first.value(QLatin1String("target")).isObject() || !seq || *seq != 1.0) {
        return kInvalidStreamTarget;
    }
    return std::nullopt;
}

Verdict checkStreamUpdate(const QJsonObject &command)
{
    const auto seq = jsonInteger(command.value(QLatin1String("seq")));
    // Requires an integer above 1. Whether it follows the previous update cannot be told here, as
    // nothing is remembered.
    if (!command.value(QLatin1String("operation_id")).isObject() ||
        !command.value(QLatin1String("target")).isObject() || !seq || *seq <= 1) {
        return kInvalidStreamTarget;
    }
    return std::nullopt;
}

// A key that is present must hold a finite number; an absent key is fine.
bool isFiniteWhenPresent(const QJsonObject &command, QLatin1String key)
{
    return !command.contains(key) || jsonFiniteNumber(command.value(key)).has_value();
}

Verdict checkGripper(const QJsonObject &command)
{
    if (!jsonFiniteNumber(command.value(QLatin1String("target_pos"))) ||
        !isFiniteWhenPresent(command, QLatin1String("target_vel")) ||
        !isFiniteWhenPresent(command, QLatin1String("target_tau"))) {
        return kInvalidEndEffectorTarget;
    }
    return std::nullopt;
}

Verdict checkGripperTorque(const QJsonObject &command)
{
    const QJsonValue enable = command.value(QLatin1String("enable"));
    const QJsonValue setZero = command.value(QLatin1String("set_zero"));
    // enable is mandatory and must be a real boolean; set_zero may be absent but not of another
    // type.
    if (!enable.isBool() || (command.contains(QLatin1String("set_zero")) && !setZero.isBool())) {
        return kInvalidPayload;
    }
    const auto torque = jsonFiniteNumber(command.value(QLatin1String("target_tau")));
    // Zeroing is accepted only with the torque off and an explicit target of 0: enable false,
    // set_zero true and target_tau 0 pass, but leaving out target_tau fails. An absent set_zero
    // reads as false and skips this rule.
    if (setZero.toBool(false) && (enable.toBool() || !torque || *torque != 0.0)) {
        return kInvalidEndEffectorTarget;
    }
    // Switching off needs no torque, so the field is not judged; switching on does.
    if (!enable.toBool()) {
        return std::nullopt;
    }
    return torque ? Verdict{} : kInvalidEndEffectorTarget;
}

Verdict checkScrewdriver(const QJsonObject &command)
{
    const QJsonValue enable = command.value(QLatin1String("enable"));
    // Switching off is accepted before the speed is read, so an unusable target_vel cannot block a
    // stop.
    if (enable.isBool() && !enable.toBool()) {
        return std::nullopt;
    }
    const auto speed = jsonFiniteNumber(command.value(QLatin1String("target_vel")));
    // A speed of -40 passes and 40.5 does not. A missing or non-boolean enable ends up here too
    // and is refused even with a valid speed.
    if (!speed || std::abs(*speed) > kMaxScrewdriverSpeed || !enable.isBool()) {
        return kInvalidEndEffectorTarget;
    }
    return std::nullopt;
}

struct CommandKind {
    // Has to include "type" itself, because hasOnlyFields walks all keys of the command.
    QSet<QString> allowedKeys;
    Verdict (*check)(const QJsonObject &);
};

const QHash<QString, CommandKind> &commandKinds()
{
    // Supporting another command means adding one entry here with its keys and check;
    // validateArmCommand stays as it is.
    static const QHash<QString, CommandKind> kinds = [] {
        const QSet<QString> typeOnly{QStringLiteral("type")};
        const CommandKind bare{typeOnly, noFurtherRules};
        const CommandKind operationQuery{{QStringLiteral("type"), QStringLiteral("operation_id")}, checkOperationQuery};
        const CommandKind hold{
            {QStringLiteral("type"), QStringLiteral("max_vel"), QStringLiteral("max_acc"), QStringLiteral("max_jerk")},
            checkHoldMotionLimits};
        return QHash<QString, CommandKind>{
            {QStringLiteral("get_status"), bare},
            {QStringLiteral("recover_fault"), bare},
            {QStringLiteral("disable"), bare},
            {QStringLiteral("get_operation"), operationQuery},
            {QStringLiteral("cancel_operation"), operationQuery},
            {QStringLiteral("get_request_outcome"),
             {{QStringLiteral("type"), QStringLiteral("request_id")}, checkRequestOutcome}},
            {QStringLiteral("move_once"),
             {{QStringLiteral("type"), QStringLiteral("target"), QStringLiteral("requirements"),
               QStringLiteral("max_vel"), QStringLiteral("max_acc"), QStringLiteral("max_jerk"),
               QStringLiteral("max_omega"), QStringLiteral("max_alpha"), QStringLiteral("max_beta"),
               QStringLiteral("limits_contract")},
              checkMoveOnce}},
            {QStringLiteral("enable_hold"), hold},
            {QStringLiteral("start_gravity_compensation"), hold},
            {QStringLiteral("start_stream"),
             {{QStringLiteral("type"), QStringLiteral("target_type"), QStringLiteral("first_target"),
               QStringLiteral("requirements"), QStringLiteral("max_target_valid_for_ns"),
               QStringLiteral("_frozen_anchor_id"), QStringLiteral("_frozen_valid_for_ns")},
              checkStartStream}},
            {QStringLiteral("stream_update"),
             {{QStringLiteral("type"), QStringLiteral("operation_id"), QStringLiteral("seq"), QStringLiteral("target"),
               QStringLiteral("valid_for_ns"), QStringLiteral("requirements"), QStringLiteral("_frozen_anchor_id"),
               QStringLiteral("_frozen_valid_for_ns")},
              checkStreamUpdate}},
            {QStringLiteral("set_gripper"),
             {{QStringLiteral("type"), QStringLiteral("target_pos"), QStringLiteral("target_vel"),
               QStringLiteral("target_tau")},
              checkGripper}},
            {QStringLiteral("set_gripper_torque"),
             {{QStringLiteral("type"), QStringLiteral("target_tau"), QStringLiteral("enable"),
               QStringLiteral("set_zero")},
              checkGripperTorque}},
            {QStringLiteral("set_screwdriver"),
             {{QStringLiteral("type"), QStringLiteral("target_vel"), QStringLiteral("enable")}, checkScrewdriver}},
        };
    }();
    return kinds;
}

} // namespace

std::optional<QString> validateArmCommand(const QJsonObject &command)
{
    const QJsonValue type = command.value(QLatin1String("type"));
    const auto kind = commandKinds().constFind(type.toString());
    // The end test must come before any use of kind, since an unknown type leaves it pointing at
    // no entry.
    if (!type.isString() || kind == commandKinds().constEnd()) {
        return kInvalidType;
    }
    // Runs before the kind's check, so an extra key is reported as an invalid payload even if a
    // field is also out of range.
    if (!isPlainMap(command, 0) || !hasOnlyFields(command, kind->allowedKeys)) {
        return kInvalidPayload;
    }
    return kind->check(command);
}

} // namespace kestrix

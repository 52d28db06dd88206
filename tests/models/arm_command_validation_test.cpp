/*
 * Pins the verdict that validateArmCommand gives for a command: no value when it is accepted,
 * otherwise one exact error code. Each test hands a table of named rows to expectVerdicts, which
 * runs the validator on them and compares. The tables also fix which code wins when a command
 * breaks two rules: a bad type beats an unknown key, and a NaN beats the rule for the field that
 * holds it. Numeric bounds are tested at the last accepted value and just past it. Commands that
 * JSON text can't express, or that would be too long to write out, are built by the helper
 * functions.
 */
#include "kestrix_gui_core/models/arm_command_validation.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace kestrix;

namespace {

QJsonObject json(const char *text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(text), &error);
    // This has to be EXPECT, because the ASSERT macros return without a value and so don't compile
    // in a function that returns one. After a parse error the test carries on with an empty
    // object, but it is already marked as failed.
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
    return document.object();
}

struct ValidationCase {
    const char *name;
    QJsonObject command;
    // Empty means the command must be accepted. Otherwise this is the whole error code, so a
    // command refused for the wrong reason fails its row too.
    std::optional<QString> expected;
};

void expectVerdicts(const std::vector<ValidationCase> &cases)
{
    for (const auto &row : cases) {
        // The trace adds the row name to a failure, which would otherwise point at the shared
        // comparison below for all the tables.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(validateArmCommand(row.command), row.expected);
    }
}

const std::optional<QString> kValid = std::nullopt;
const QString kType = QStringLiteral("invalid_command_type");
const QString kPayload = QStringLiteral("invalid_command_payload");
const QString kMotionTarget = QStringLiteral("invalid_motion_target");
const QString kLimit = QStringLiteral("motion_limit_out_of_range");
const QString kStream = QStringLiteral("invalid_stream_target");
const QString kEndEffector = QStringLiteral("invalid_end_effector_target");

// Starts from a move_once command that is valid as it stands, so the verdict depends on the one
// entry the caller sets.
QJsonObject moveOnceWith(const char *key, const QJsonValue &value)
{
    QJsonObject command = json(R"({"type": "move_once", "target": {"type": "JOINT"}, "requirements": {}})");
    // insert replaces an existing key. Passing "requirements" therefore swaps out the empty map,
    // while "max_vel" or "speed" adds a new entry.
    command.insert(QLatin1String(key), value);
    return command;
}

// A chain of maps whose innermost value sits `levels` below the command's own entries.
QJsonValue nestedMaps(int levels)
{
    QJsonValue value(1);
    for (int i = 0; i < levels; ++i) {
        // Each pass wraps the value so far in one more map, so the result is built from the inside
        // out. nestedMaps(2) gives {"n": {"n": 1}}, and 0 would give the bare number.
        value = QJsonObject{{QStringLiteral("n"), value}};
    }
    return value;
}

QJsonArray numbers(int count)
{
    QJsonArray list;
    for (int i = 0; i < count; ++i) {
        list.append(i);
    }
    return list;
}

// The keys are the decimal texts of 0 to count - 1. They are all different, so no insert
// overwrites another and the map has exactly count entries.
QJsonObject entries(int count)
{
    QJsonObject map;
    for (int i = 0; i < count; ++i) {
        map.insert(QString::number(i), i);
    }
    return map;
}

} // namespace

// The last row breaks two rules at once, an unknown type and an unknown key. The type code must
// win, since the set of allowed keys depends on the type.
TEST(ValidateArmCommand, RefusesUnknownOrMissingKinds)
{
    expectVerdicts({
        {"empty type", json(R"({"type": ""})"), kType},
        {"no type", json(R"({"max_vel": 1})"), kType},
        {"unknown kind", json(R"({"type": "move"})"), kType},
        {"type not text", json(R"({"type": 5})"), kType},
        {"kind is case-sensitive", json(R"({"type": "GET_STATUS"})"), kType},
        {"bad type wins over unknown key", json(R"({"type": "move", "bogus": 1})"), kType},
    });
}

// Even a harmless-looking extra such as "enable": false on disable makes the payload invalid,
// because these three commands accept no key besides type.
TEST(ValidateArmCommand, BareCommandsTakeOnlyTheirType)
{
    expectVerdicts({
        {"get_status", json(R"({"type": "get_status"})"), kValid},
        {"recover_fault", json(R"({"type": "recover_fault"})"), kValid},
        {"disable", json(R"({"type": "disable"})"), kValid},
        {"extra key", json(R"({"type": "disable", "enable": false})"), kPayload},
    });
}

// The operation id has to be a map here, but its content isn't examined: {} passes, and so does a
// map without a runtime_id. The stricter shape is a matter for
// ArmCommandResult::isValidOperationId. A missing or mistyped identifier gives the general payload
// code, unlike in stream_update, where a missing operation id gives the stream code.
TEST(ValidateArmCommand, QueriesNeedTheirIdentifiers)
{
    expectVerdicts({
        {"get_operation", json(R"({"type": "get_operation", "operation_id": {"sequence": "1"}})"), kValid},
        {"cancel_operation", json(R"({"type": "cancel_operation", "operation_id": {}})"), kValid},
        {"operation id as text", json(R"({"type": "cancel_operation", "operation_id": "op-1"})"), kPayload},
        {"operation id missing", json(R"({"type": "get_operation"})"), kPayload},
        {"request outcome", json(R"({"type": "get_request_outcome", "request_id": "r-1"})"), kValid},
        {"request id as number", json(R"({"type": "get_request_outcome", "request_id": 7})"), kPayload},
        {"query with stray key", json(R"({"type": "get_request_outcome", "request_id": "r", "x": 1})"), kPayload},
    });
}

// A missing or non-map target or requirements gives the motion target code, while a stray key
// gives the payload code. Target kinds are matched in uppercase, so "joint" is refused. A max_vel
// of 1000 passes here although enable_hold stops at 40.
TEST(ValidateArmCommand, MoveOnceNeedsTargetAndRequirementsButLeavesLimitsToTheController)
{
    expectVerdicts({
        {"joint target", json(R"({"type": "move_once", "target": {"type": "JOINT"}, "requirements": {}})"), kValid},
        {"pose target", json(R"({"type": "move_once", "target": {"type": "POSE"}, "requirements": {}})"), kValid},
        {"no requirements", json(R"({"type": "move_once", "target": {"type": "JOINT"}})"), kMotionTarget},
        {"requirements not a map", json(R"({"type": "move_once", "target": {"type": "JOINT"}, "requirements": []})"),
         kMotionTarget},
        {"target not a map", json(R"({"type": "move_once", "target": [1], "requirements": {}})"), kMotionTarget},
        {"unknown target kind", json(R"({"type": "move_once", "target": {"type": "joint"}, "requirements": {}})"),
         kMotionTarget},
        {"huge max_vel passes", moveOnceWith("max_vel", 1000), kValid},
        {"limits contract allowed", moveOnceWith("limits_contract", QJsonObject{}), kValid},
        {"unknown key", moveOnceWith("speed", 1), kPayload},
    });
}

// The limits must be above zero and may equal their upper bound: 40 for max_vel, 160 for max_acc
// and 200 for max_jerk. A null limit counts as not given, but a number written as text is refused.
// max_omega isn't among the keys allowed here, so it gives the payload code and not the limit
// code.
TEST(ValidateArmCommand, HoldCommandsBoundTheirMotionLimits)
{
    expectVerdicts({
        {"max_vel at bound", json(R"({"type": "enable_hold", "max_vel": 40})"), kValid},
        {"max_vel above bound", json(R"({"type": "enable_hold", "max_vel": 40.5})"), kLimit},
        {"max_vel zero", json(R"({"type": "enable_hold", "max_vel": 0})"), kLimit},
        {"max_vel negative", json(R"({"type": "enable_hold", "max_vel": -1})"), kLimit},
        {"max_vel null", json(R"({"type": "enable_hold", "max_vel": null})"), kValid},
        {"max_vel as text", json(R"({"type": "enable_hold", "max_vel": "10"})"), kLimit},
        {"max_acc at bound", json(R"({"type": "enable_hold", "max_acc": 160})"), kValid},
        {"max_acc above bound", json(R"({"type": "enable_hold", "max_acc": 160.01})"), kLimit},
        {"max_jerk at bound", json(R"({"type": "start_gravity_compensation", "max_jerk": 200})"), kValid},
        {"max_jerk above bound", json(R"({"type": "start_gravity_compensation", "max_jerk": 200.5})"), kLimit},
        {"gravity without limits", json(R"({"type": "start_gravity_compensation"})"), kValid},
        {"limit of motion targets not allowed", json(R"({"type": "enable_hold", "max_omega": 1})"), kPayload},
    });
}

TEST(ValidateArmCommand, RefusesPayloadsThatAreNotPlainBoundedJson)
{
    // JSON text has no way to write NaN or infinity, so these values are put into Qt's JSON types
    // directly.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // The NaN sits in a list inside a map inside the command, so a check that looked no further
    // than the top-level values would miss it.
    QJsonObject nanDeepInside = moveOnceWith("requirements", QJsonObject{{QStringLiteral("a"), QJsonArray{1, nan}}});
    // These checks run before the rules for single fields. That is why a NaN target_pos gives the
    // payload code and not the end effector code, and why an infinite max_vel is refused though
    // move_once accepts 1000. For nesting, the value of requirements is level 1. nestedMaps(15)
    // puts the innermost number 15 levels below that, at level 16, which is the deepest accepted,
    // and nestedMaps(16) puts it at 17.
    expectVerdicts({
        {"list of 10000", moveOnceWith("requirements", QJsonObject{{QStringLiteral("q"), numbers(10000)}}), kValid},
        {"list of 10001", moveOnceWith("requirements", QJsonObject{{QStringLiteral("q"), numbers(10001)}}), kPayload},
        {"map of 1000", moveOnceWith("requirements", entries(1000)), kValid},
        {"map of 1001", moveOnceWith("requirements", entries(1001)), kPayload},
        {"NaN deep inside", nanDeepInside, kPayload},
        {"infinite limit", moveOnceWith("max_vel", infinity), kPayload},
        {"NaN before value rules", QJsonObject{{"type", "set_gripper"}, {"target_pos", nan}}, kPayload},
        {"nested 16 levels", moveOnceWith("requirements", nestedMaps(15)), kValid},
        {"nested 17 levels", moveOnceWith("requirements", nestedMaps(16)), kPayload},
    });
}

// The first target belongs to start_stream and must carry seq 1, so an update may start at 2 and
// an update with seq 1 is refused. The number must be whole and a real JSON number: 2.5 and "2"
// both fail. Missing parts give the stream code, while an extra key such as first_target on an
// update gives the payload code.
TEST(ValidateArmCommand, StreamsCheckTheirSequenceNumbers)
{
    expectVerdicts({
        {"start", json(R"({"type": "start_stream", "target_type": "JOINT", "first_target": {"seq": 1, "target": {}}})"),
         kValid},
        {"start with frozen keys",
         json(R"({"type": "start_stream", "target_type": "POSE", "first_target": {"seq": 1, "target": {}},
                  "requirements": {}, "max_target_valid_for_ns": 5, "_frozen_anchor_id": "a",
                  "_frozen_valid_for_ns": 5})"),
         kValid},
        {"start at seq 2",
         json(R"({"type": "start_stream", "target_type": "JOINT", "first_target": {"seq": 2, "target": {}}})"),
         kStream},
        {"start without target",
         json(R"({"type": "start_stream", "target_type": "JOINT", "first_target": {"seq": 1}})"), kStream},
        {"start of unknown kind",
         json(R"({"type": "start_stream", "target_type": "TWIST", "first_target": {"seq": 1, "target": {}}})"),
         kStream},
        {"start without first target", json(R"({"type": "start_stream", "target_type": "JOINT"})"), kStream},
        {"update at seq 2", json(R"({"type": "stream_update", "operation_id": {}, "seq": 2, "target": {}})"), kValid},
        {"update at seq 1", json(R"({"type": "stream_update", "operation_id": {}, "seq": 1, "target": {}})"), kStream},
        {"update at fractional seq", json(R"({"type": "stream_update", "operation_id": {}, "seq": 2.5, "target": {}})"),
         kStream},
        {"update with seq as text", json(R"({"type": "stream_update", "operation_id": {}, "seq": "2", "target": {}})"),
         kStream},
        {"update without operation", json(R"({"type": "stream_update", "seq": 3, "target": {}})"), kStream},
        {"update without target", json(R"({"type": "stream_update", "operation_id": {}, "seq": 3})"), kStream},
        {"update with stray key",
         json(R"({"type": "stream_update", "operation_id": {}, "seq": 3, "target": {}, "first_target": {}})"),
         kPayload},
    });
}

// A null speed is refused here, whereas a null motion limit on enable_hold passes, so optional
// keys don't all treat null alike. Zeroing needs three things together: enable false, set_zero
// true and a target_tau of exactly 0. Leaving out the torque isn't the same as sending 0. For
// set_gripper_torque a missing enable or a non-boolean set_zero gives the payload code, and a
// wrong or missing torque gives the end effector code.
TEST(ValidateArmCommand, GripperCommandsNeedFiniteTargets)
{
    expectVerdicts({
        {"position only", json(R"({"type": "set_gripper", "target_pos": 0.5})"), kValid},
        {"all targets", json(R"({"type": "set_gripper", "target_pos": 0, "target_vel": 1, "target_tau": -2})"), kValid},
        {"no position", json(R"({"type": "set_gripper", "target_vel": 1})"), kEndEffector},
        {"speed present but null", json(R"({"type": "set_gripper", "target_pos": 0, "target_vel": null})"),
         kEndEffector},
        {"torque as text", json(R"({"type": "set_gripper", "target_pos": 0, "target_tau": "1"})"), kEndEffector},
        {"zeroing", json(R"({"type": "set_gripper_torque", "target_tau": 0.0, "enable": false, "set_zero": true})"),
         kValid},
        {"zeroing with torque",
         json(R"({"type": "set_gripper_torque", "target_tau": 0.5, "enable": false, "set_zero": true})"), kEndEffector},
        {"zeroing while enabled",
         json(R"({"type": "set_gripper_torque", "target_tau": 0, "enable": true, "set_zero": true})"), kEndEffector},
        {"zeroing without torque", json(R"({"type": "set_gripper_torque", "enable": false, "set_zero": true})"),
         kEndEffector},
        {"torque without enable", json(R"({"type": "set_gripper_torque", "target_tau": 0.0, "set_zero": true})"),
         kPayload},
        {"set_zero not boolean", json(R"({"type": "set_gripper_torque", "enable": false, "set_zero": 1})"), kPayload},
        {"disabled needs no torque", json(R"({"type": "set_gripper_torque", "enable": false})"), kValid},
        {"enabled with torque", json(R"({"type": "set_gripper_torque", "enable": true, "target_tau": 1.5})"), kValid},
        {"enabled without torque", json(R"({"type": "set_gripper_torque", "enable": true})"), kEndEffector},
    });
}

TEST(ValidateArmCommand, ScrewdriverSpeedIsBoundedWhenEnabled)
{
    expectVerdicts({
        {"disabled without speed", json(R"({"type": "set_screwdriver", "enable": false})"), kValid},
        {"reverse at bound", json(R"({"type": "set_screwdriver", "enable": true, "target_vel": -40})"), kValid},
        {"forward at bound", json(R"({"type": "set_screwdriver", "enable": true, "target_vel": 40})"), kValid},
        {"beyond bound", json(R"({"type": "set_screwdriver", "enable": true, "target_vel": -40.01})"), kEndEffector},
        {"enabled without speed", json(R"({"type": "set_screwdriver", "enable": true})"), kEndEffector},
        {"enable missing", json(R"({"type": "set_screwdriver", "target_vel": 10})"), kEndEffector},
        {"enable not boolean", json(R"({"type": "set_screwdriver", "enable": "true", "target_vel": 10})"),
         kEndEffector},
        {"stray key", json(R"({"type": "set_screwdriver", "enable": false, "target_tau": 1})"), kPayload},
    });
}

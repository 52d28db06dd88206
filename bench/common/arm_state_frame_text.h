/*
 * Builds one arm state message as text from fixed readings, so calls differ only by the serial,
 * the bridge id and the sequence number passed in. The state object is turned into compact JSON
 * first, and that text becomes the "frame" string of an outer object, which is serialized in turn.
 * A receiver therefore parses twice: the envelope, then the string inside it.
 */
#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

namespace kestrix::bench {

inline const QString kRuntimeId = QStringLiteral("0123456789abcdef0123456789abcdef");
inline const QString kEpoch = QStringLiteral("epoch-1");

// Compact output has no spaces or line breaks, so the length comes from keys and values alone.
// QJsonObject keeps its keys sorted, so the order in the initializers below does not reach the
// text.
inline QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// One "full_arm_state" frame (about 2.9 KB) as a six-axis arm with a gripper streams it: joints, tool, pose,
// execution and operation blocks, driver flags, controller diagnostics and a time anchor.
inline QString armStateFrameText(const QString &serial, const QString &bridgeId, qint64 seq)
{
    const QJsonObject operationId{{"runtime_id", kRuntimeId}, {"sequence", "1842"}};
    QJsonArray joints;
    // The readings scale with the id so that joints differ: joint 3 gets position 0.370370367,
    // velocity -0.0369 and torque 3.7035.
    for (int id = 1; id <= 6; ++id) {
        joints.append(QJsonObject{{"can_id", id},
                                  {"position", 0.123456789 * id},
                                  {"velocity", -0.0123 * id},
                                  {"torque", 1.2345 * id},
                                  {"enable", true},
                                  {"enabled", true},
                                  {"mode", 1},
                                  {"valid", true},
                                  {"name", QStringLiteral("joint%1").arg(id)},
                                  {"status", "ok"},
                                  {"sequence", seq},
                                  {"type", "joint"}});
    }
    const QJsonObject gripper{{"position", 0.0213}, {"velocity", 0.0}, {"torque", 0.35}, {"enable", true}, {"mode", 1}};
    // Works on a copy, so the two inserts leave the plain gripper block without "type" and
    // "can_id". Id 7 follows the joints' 1 to 6.
    QJsonObject endEffector = gripper;
    endEffector.insert("type", "gripper");
    endEffector.insert("can_id", 7);
    // Values that describe the same thing must agree: 1.84 ms is 1840000 ns, and both active
    // blocks carry the same operation id. The idle end effector has a JSON null there. The qint64
    // casts select QJsonValue's 64-bit integer constructor.
    const QJsonObject state{
        {"type", "full_arm_state"},
        {"serial_number", serial},
        {"bridge_connection_id", bridgeId},
        {"runtime_id", kRuntimeId},
        {"state_epoch", kEpoch},
        {"state_seq", seq},
        {"operational", true},
        {"state_reason", ""},
        {"operational_detail", QJsonObject{{"fault_flags", 0}, {"feedback_fresh", true}, {"all_feedback_valid", true}}},
        {"execution", QJsonObject{{"stop_state", "UNKNOWN"}, {"enabled_state", "ALL_ENABLED"}}},
        {"driver", QJsonObject{{"fault_flags", 0}, {"active_fault_flags", 0}}},
        {"operation",
         QJsonObject{{"active", true},
                     {"active_operation", true},
                     {"operation_id", operationId},
                     {"state", "RUNNING"},
                     {"activity",
                      QJsonObject{{"arm", QJsonObject{{"active", true}, {"operation_id", operationId}}},
                                  {"end_effector", QJsonObject{{"active", false}, {"operation_id", QJsonValue()}}}}}}},
        {"feedback_age_ms", 1.84},
        {"feedback_age_ns", 1840000},
        {"joints", joints},
        {"gripper", gripper},
        {"end_effector", endEffector},
        {"eef_pose",
         QJsonObject{
             {"x", 0.3121}, {"y", -0.0412}, {"z", 0.4177}, {"qw", 0.7071}, {"qx", 0.0}, {"qy", 0.7071}, {"qz", 0.0}}},
        {"eef", QJsonObject{{"feedback", QJsonObject{{"valid", true}, {"enabled", true}, {"sequence", seq}}}}},
        {"diagnostics", QJsonArray{}},
        {"controller_diagnostics", QJsonArray{QJsonObject{{"code", "temp_ok"}, {"severity", "info"}, {"joint", 3}}}},
        {"anchor_id", "anchor-1"},
        {"device_t_anchor", qint64(1234567890123)},
        {"valid_for_ns", qint64(5000000000)},
    };
    // Quotes of the inner text are escaped here, which adds to the size. The bridge id stands in
    // both layers.
    return compact({{"type", "state_frame"},
                    {"frame", compact(state)},
                    {"bridge_connection_id", bridgeId},
                    {"bridge_session_id", "bridge-session-1"}});
}

} // namespace kestrix::bench

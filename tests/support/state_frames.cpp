/*
 * Builds the JSON a controller would send, taking the identity fields from the given connection so
 * that a frame belongs to that arm's session, while the other readings are fixed, healthy values.
 */
#include "support/state_frames.h"

#include <QJsonDocument>

namespace kestrix::testing {

QJsonArray sixJoints()
{
    QJsonArray joints;
    // CAN ids start at 1, so array index 2 holds can_id 3 at position 0.3; distinct positions let
    // a test notice swapped joints.
    for (int canId = 1; canId <= 6; ++canId) {
        joints.append(QJsonObject{{"can_id", canId},
                                  {"position", canId / 10.0},
                                  {"velocity", 0.0},
                                  {"torque", 0.5},
                                  {"enable", true},
                                  {"mode", 1},
                                  {"valid", true}});
    }
    return joints;
}

QJsonObject fullArmState(const ArmConnection &connection, qint64 stateSeq, bool operational)
{
    // The caller supplies the sequence number because nothing here counts: two calls with the same
    // number give two frames with the same state_seq.
    return QJsonObject{
        {"type", "full_arm_state"},
        {"serial_number", connection.serial()},
        {"bridge_connection_id", connection.bridgeConnectionId()},
        {"runtime_id", connection.runtimeId()},
        {"state_epoch", connection.stateEpoch()},
        {"state_seq", stateSeq},
        {"operational", operational},
        {"operational_detail", QJsonObject{{"fault_flags", 0}, {"feedback_fresh", true}}},
        {"execution", QJsonObject{{"stop_state", "RUNNING"}, {"enabled_state", "ALL_ENABLED"}}},
        {"joints", sixJoints()},
        {"eef_pose", QJsonObject{{"x", 0.3}, {"y", 0.0}, {"z", 0.4}, {"qw", 1}, {"qx", 0}, {"qy", 0}, {"qz", 0}}},
    };
}

QJsonObject stateFrameEnvelope(const QJsonObject &state)
{
    // The state travels as compact JSON text inside a string, not as a nested object, so a
    // receiver has to parse twice.
    return QJsonObject{{"type", "state_frame"},
                       {"frame", QString::fromUtf8(QJsonDocument(state).toJson(QJsonDocument::Compact))}};
}

} // namespace kestrix::testing

/*
 * Screens one arm's state frames against a remembered session and words invalid joint feedback as
 * a hint for the operator. A frame must match the stored identity field by field before its
 * sequence number is looked at, and only an accepted frame moves the stored sequence on. The two
 * joint functions keep no state: one collects ids from a frame, the other turns such a list into
 * text.
 */
#include "kestrix_gui_core/services/arm_state_session_guard.h"

#include "kestrix_gui_core/utils/json_value_helpers.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QStringList>

#include <algorithm>

namespace kestrix {

namespace {

const QString kFullArmStateType = QStringLiteral("full_arm_state");

} // namespace

ArmStateFrameDecision ArmStateSessionGuard::accept(const QJsonObject &state)
{
    // The comparison is between JSON values, so a missing field or one of another type differs
    // from the expected string and the frame is refused.
    if (state.value(QLatin1String("type")) != QJsonValue(kFullArmStateType) ||
        state.value(QLatin1String("serial_number")) != QJsonValue(_serial)) {
        return {false, QStringLiteral("wrong_serial_or_state_type")};
    }
    if (state.value(QLatin1String("bridge_connection_id")) != QJsonValue(_bridgeConnectionId)) {
        return {false, QStringLiteral("bridge_connection_mismatch")};
    }
    if (state.value(QLatin1String("state_epoch")) != QJsonValue(_stateEpoch)) {
        return {false, QStringLiteral("state_epoch_mismatch")};
    }
    const std::optional<qint64> sequence = jsonInteger(state.value(QLatin1String("state_seq")));
    // Gaps are allowed, repeats are not: after 5, a frame with 5 or 4 is refused and one with 7 is
    // accepted. A refusal leaves the stored sequence as it was.
    if (!sequence || *sequence <= _stateSeq) {
        return {false, QStringLiteral("state_sequence_not_increasing")};
    }
    _stateSeq = *sequence;
    return {true, QStringLiteral("state_frame")};
}

QList<int> invalidFeedbackJointIds(const QJsonObject &state)
{
    QList<int> result;
    const QJsonValue joints = state.value(QLatin1String("joints"));
    if (!joints.isArray()) {
        return result;
    }
    for (const QJsonValue &joint : joints.toArray()) {
        if (!joint.isObject()) {
            continue;
        }
        const QJsonObject entry = joint.toObject();
        const QJsonValue valid = entry.value(QLatin1String("valid"));
        const std::optional<double> canId = jsonFiniteNumber(entry.value(QLatin1String("can_id")));
        // A missing or non-boolean "valid" is not taken as invalid, so such a joint is left out.
        if (valid.isBool() && !valid.toBool() && canId && *canId >= 1 && *canId <= 6) {
            result.append(static_cast<int>(*canId));
        }
    }
    return result;
}

QString describeInvalidFeedbackJoints(const QList<int> &jointIds)
{
    if (jointIds.isEmpty()) {
        return {};
    }
    QList<int> sorted = jointIds;
    std::sort(sorted.begin(), sorted.end());
    const int first = sorted.first();
    // The count, not the set, is compared: a repeated id is not a full tail.
    if (sorted.size() == 7 - first) {
        // For 4, 5, 6 the first id is 4 and the count 3 equals 7 - 4, so the link named is J3→J4.
        // For 4 and 6 the count is 2, and the joints are listed one by one below.
        const QString link = first == 1 ? QStringLiteral("控制器→J1") : QStringLiteral("J%1→J%2").arg(first - 1).arg(first);
        return QStringLiteral("可能断连的关节链路：%1（J%2 及下游关节均无反馈），请检查该段线缆与供电。").arg(link).arg(first);
    }
    QStringList names;
    for (int id : sorted) {
        names.append(QStringLiteral("J%1").arg(id));
    }
    return QStringLiteral("可能断连的关节：%1，请检查对应关节供电与 CAN 连接。").arg(names.join(QStringLiteral("、")));
}

} // namespace kestrix

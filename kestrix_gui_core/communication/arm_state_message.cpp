/*
 * Unpacks state frames and picks out the joints that report invalid feedback. A frame is JSON
 * within JSON: the envelope carries the state as a string, which is parsed on its own before the
 * envelope's bridge ids are laid over it. Input of the wrong shape yields nothing or an empty list
 * rather than an exception raised here.
 */
#include "kestrix_gui_core/communication/arm_state_message.h"

#include "kestrix_gui_core/communication/link_json.h"
#include "kestrix_gui_core/models/arm_joint_count.h"

#include <QJsonArray>

#include <cmath>

namespace kestrix {

namespace {

constexpr double kFirstJoint = 1;

// Frames are JSON objects written without leading blanks; anything else is not a message of ours.
std::optional<QJsonObject> decodeTextJson(const QString &text)
{
    if (!text.startsWith(u'{')) {
        return std::nullopt;
    }
    return parseJsonObjectText(text);
}

// A missing, empty or non-string envelope value leaves the inner state's own value in place.
void overrideWithEnvelope(const QJsonObject &envelope, const QString &key, QJsonObject &state)
{
    const QJsonValue value = envelope.value(key);
    if (value.isString() && !value.toString().isEmpty()) {
        state.insert(key, value);
    }
}

} // namespace

std::optional<QJsonObject> decodeArmStateMessage(const QString &frame)
{
    const std::optional<QJsonObject> envelope = decodeTextJson(frame);
    if (!envelope || envelope->value(QStringLiteral("type")).toString() != u"state_frame") {
        return std::nullopt;
    }
    const QJsonValue inner = envelope->value(QStringLiteral("frame"));
    if (!inner.isString()) {
        return std::nullopt;
    }
    std::optional<QJsonObject> state = parseJsonObjectText(inner.toString());
    if (!state) {
        return std::nullopt;
    }
    overrideWithEnvelope(*envelope, QStringLiteral("bridge_connection_id"), *state);
    overrideWithEnvelope(*envelope, QStringLiteral("bridge_session_id"), *state);
    return state;
}

QList<int> invalidFeedbackJointIds(const QJsonObject &state)
{
    QList<int> ids;
    const QJsonValue joints = state.value(QStringLiteral("joints"));
    if (!joints.isArray()) {
        return ids;
    }
    for (const QJsonValue &entry : joints.toArray()) {
        const QJsonObject joint = entry.toObject();
        const QJsonValue valid = joint.value(QStringLiteral("valid"));
        const QJsonValue canId = joint.value(QStringLiteral("can_id"));
        // Only an explicit false counts: an entry whose "valid" is missing or not a boolean is not
        // reported as a broken joint.
        if (!valid.isBool() || valid.toBool() || !canId.isDouble()) {
            continue;
        }
        const double number = canId.toDouble();
        // The range is checked on the double, before the cast, because converting a double that
        // does not fit an int is undefined. Fractions are cut afterwards: 2.7 becomes joint 2,
        // while 0.5 and 6.5 are refused with six joints.
        if (number >= kFirstJoint && number <= kArmJointCount) {
            ids.append(static_cast<int>(std::trunc(number)));
        }
    }
    return ids;
}

} // namespace kestrix

#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace kestrix {

// The inner state of a "state_frame" envelope, with the envelope's non-empty "bridge_connection_id"
// and "bridge_session_id" written over the inner ones; nothing for any other frame.
std::optional<QJsonObject> decodeArmStateMessage(const QString &frame);

// Joint numbers (CAN ids 1..6) whose entry in "joints" says "valid": false, in list order.
QList<int> invalidFeedbackJointIds(const QJsonObject &state);

} // namespace kestrix

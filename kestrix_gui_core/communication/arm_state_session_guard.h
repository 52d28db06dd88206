#pragma once

#include <QJsonObject>
#include <QString>

namespace kestrix {

// Whether one state frame was taken, and why (or why not).
struct ArmStateFrameDecision {
    bool accepted = false;
    QString reason;

    bool operator==(const ArmStateFrameDecision &other) const = default;
};

// Accepts only "full_arm_state" frames of the current session of one arm (its serial, bridge
// connection and state epoch), in strictly increasing sequence order. Owned by the state fan-out for
// the life of its subscription to one link; re-created with a new epoch when the controller's
// runtime changes.
class ArmStateSessionGuard {
public:
    ArmStateSessionGuard(QString serial, QString bridgeConnectionId, QString stateEpoch, qint64 stateSeq);

    ArmStateFrameDecision accept(const QJsonObject &state);

    const QString &serial() const { return _serial; }
    const QString &bridgeConnectionId() const { return _bridgeConnectionId; }
    const QString &stateEpoch() const { return _stateEpoch; }
    // The last accepted sequence number.
    qint64 stateSeq() const { return _stateSeq; }

private:
    QString _serial;
    QString _bridgeConnectionId;
    QString _stateEpoch;
    qint64 _stateSeq;
};

} // namespace kestrix

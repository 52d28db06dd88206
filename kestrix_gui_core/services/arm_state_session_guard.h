#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

namespace kestrix {

// What the guard made of one state frame: accepted, or refused with a reason code.
struct ArmStateFrameDecision {
    bool accepted = false;
    QString reason;

    bool operator==(const ArmStateFrameDecision &other) const = default;
};

// Admits only the "full_arm_state" frames of one arm's current session (its serial, its bridge
// link and its state epoch) and only in strictly increasing "state_seq" order. Owned by the
// state fan-out's subscription of one link, which re-creates it when the controller's runtime
// changes; not shared.
class ArmStateSessionGuard {
public:
    ArmStateSessionGuard(QString serial, QString bridgeConnectionId, QString stateEpoch, qint64 stateSeq)
        : _serial(std::move(serial)), _bridgeConnectionId(std::move(bridgeConnectionId)),
          _stateEpoch(std::move(stateEpoch)), _stateSeq(stateSeq)
    {
    }

    // Judges one frame; an accepted frame's sequence becomes the last accepted one.
    ArmStateFrameDecision accept(const QJsonObject &state);

    const QString &serial() const { return _serial; }
    const QString &bridgeConnectionId() const { return _bridgeConnectionId; }
    const QString &stateEpoch() const { return _stateEpoch; }
    qint64 stateSeq() const { return _stateSeq; }

private:
    QString _serial;
    QString _bridgeConnectionId;
    QString _stateEpoch;
    qint64 _stateSeq;
};

// The CAN ids (1..6) of the state's joint entries whose "valid" is exactly false, in list order.
QList<int> invalidFeedbackJointIds(const QJsonObject &state);

// The operator's hint for joints without valid feedback: a broken chain when every joint from the
// first silent one to J6 is silent, else the list of joints; "" for none.
QString describeInvalidFeedbackJoints(const QList<int> &jointIds);

} // namespace kestrix

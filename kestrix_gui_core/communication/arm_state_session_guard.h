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
    // The largest step of "state_seq" between two accepted frames. Every accepted frame becomes the floor
    // for the next one, so a single frame with a corrupt or foreign number far ahead would make every
    // genuine frame after it look old and silence the arm for the rest of the epoch. A real gap is frames
    // the controller numbered but the link lost: at a state rate of 1 kHz this bound is 100 s of frames
    // lost on a link that stayed open (the watchdog calls an arm stale after half a second), so a larger
    // step is not a gap. A controller that restarts its numbering changes its state epoch instead.
    static constexpr qint64 kMaxStateSeqStep = 100'000;

    // Why a frame whose "state_seq" jumps further ahead than kMaxStateSeqStep was refused.
    static inline const QString kImplausibleSequenceJump = QStringLiteral("state_sequence_implausible_jump");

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

/*
 * Checks a state frame against the session's identity first and its sequence number last, and
 * names the first check that failed. The stored sequence number is the only thing that changes
 * between calls, so frames must be passed in the order they arrive.
 */
#include "kestrix_gui_core/communication/arm_state_session_guard.h"

#include "kestrix_gui_core/utils/json_value_helpers.h"

namespace kestrix {

ArmStateSessionGuard::ArmStateSessionGuard(QString serial, QString bridgeConnectionId, QString stateEpoch,
                                           qint64 stateSeq)
    : _serial(std::move(serial)), _bridgeConnectionId(std::move(bridgeConnectionId)),
      _stateEpoch(std::move(stateEpoch)), _stateSeq(stateSeq)
{
}

ArmStateFrameDecision ArmStateSessionGuard::accept(const QJsonObject &state)
{
    // Whole JSON values are compared, so a missing field or one of another type never equals the
    // expected string.
    if (state.value(QStringLiteral("type")) != QJsonValue(QStringLiteral("full_arm_state")) ||
        state.value(QStringLiteral("serial_number")) != QJsonValue(_serial)) {
        return {false, QStringLiteral("wrong_serial_or_state_type")};
    }
    if (state.value(QStringLiteral("bridge_connection_id")) != QJsonValue(_bridgeConnectionId)) {
        return {false, QStringLiteral("bridge_connection_mismatch")};
    }
    if (state.value(QStringLiteral("state_epoch")) != QJsonValue(_stateEpoch)) {
        return {false, QStringLiteral("state_epoch_mismatch")};
    }
    const std::optional<qint64> seq = jsonInteger(state.value(QStringLiteral("state_seq")));
    if (!seq || *seq <= _stateSeq) {
        return {false, QStringLiteral("state_sequence_not_increasing")};
    }
    // Both ends are in range and the difference is positive: as unsigned it cannot overflow.
    if (quint64(*seq) - quint64(_stateSeq) > quint64(kMaxStateSeqStep)) {
        return {false, kImplausibleSequenceJump};
    }
    // Only a frame that passed all checks moves the floor. From 500, the numbers 501 to 100500 are
    // accepted; 500 and 100501 are refused and leave it at 500.
    _stateSeq = *seq;
    return {true, QStringLiteral("state_frame")};
}

} // namespace kestrix

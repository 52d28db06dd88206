#pragma once

#include "kestrix_gui_core/communication/arm_operational_session.h"
#include "kestrix_gui_core/communication/arm_session_readiness_exception.h"
#include "kestrix_gui_core/communication/robot_communicator.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <optional>

namespace kestrix {

// Limits of the wait: the connect flow allows 15 s, firmware maintenance 10 s.
inline constexpr std::chrono::milliseconds kConnectSessionTimeout{15000};
inline constexpr std::chrono::milliseconds kMaintenanceSessionTimeout{10000};

// Waits on a freshly opened operational link until the controller has introduced the session with an
// acceptable "session_hello" and sent a "full_arm_state" that belongs to it; never sends anything.
// Fails with ArmSessionReadinessException: "state_sync_timeout" (with the last reason seen as detail),
// "state_stream_error" or "state_stream_closed". Its listener and timer are gone before it returns.
QCoro::Task<ArmOperationalSession> waitForOperationalArmSession(RobotCommunicator *communicator, QString serial,
                                                                std::chrono::milliseconds timeout);

// The judgement of the handshake, frame by frame: which hello to accept, which state completes the
// session, and the last reason the session was not confirmed yet. Owned by one wait.
class OperationalSessionHandshake {
public:
    explicit OperationalSessionHandshake(QString serial);

    // The session once this frame completes the handshake; nothing while it is still open.
    std::optional<ArmOperationalSession> onFrame(const QString &frame);

    const QString &lastReason() const { return _lastReason; }
    const QList<int> &lastInvalidJoints() const { return _lastInvalidJoints; }

    // A text of 1 to 256 characters, not blank, without control characters (U+0000..U+001F, U+007F).
    static bool isValidOpaqueIdentifier(const QJsonValue &value);

private:
    std::optional<QString> _sessionHelloRejectionReason(const QJsonObject &hello) const;
    void _acceptHello(const QJsonObject &hello);
    std::optional<ArmOperationalSession> _onState(const QJsonObject &state);

    QString _serial;
    bool _helloAccepted = false;
    std::optional<QString> _expectedResource;
    QString _lastReason = QStringLiteral("session_hello_missing");
    QList<int> _lastInvalidJoints;
    ArmOperationalSession _session;
};

} // namespace kestrix

#pragma once

#include "kestrix_gui_core/models/arm_connection.h"
#include "kestrix_gui_core/models/arm_session_status.h"
#include "kestrix_gui_core/models/device_config_enums.h"
#include "kestrix_gui_core/communication/arm_state_session_guard.h"
#include "kestrix_gui_core/utils/clock.h"

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace kestrix {

class ProviderContainer;

// Periods and limits of the state fan-out; tests give a manual clock.
struct RobotStateFanOutTimings {
    // How often the watchdog looks for a stopped stream.
    std::chrono::milliseconds watchdogInterval{250};
    // An arm is stale once no frame was accepted for longer than this.
    std::chrono::microseconds staleLimit{500000};
    // The state rate is sampled at most this often.
    std::chrono::microseconds rateSampleInterval{1000000};
    // One log entry per kind of malformed frame at most this often.
    std::chrono::microseconds malformedLogInterval{60000000};
    Clock *clock = &Clock::system();
};

// The named values of a session status update; absent ones keep the old status's values.
struct SessionStatusUpdate {
    std::optional<qint64> stateSeq;
    std::optional<qint64> faultFlags;
    std::optional<QString> stopState;
    std::optional<bool> motionReady;
    std::optional<QList<int>> invalidFeedbackJoints;
    std::optional<QJsonObject> faultDiagnostic;
    std::optional<QList<QJsonObject>> controllerDiagnostics;
};

// Turns the decoded state maps of one arm's link into updates of the robot state providers:
// session status, joints, gripper and end-effector states, pose, controller diagnostics and the
// state rate, with a watchdog that marks the arm stale when accepted frames stop. Only frames of
// the arm's current session change anything. One per subscribed link, created and destroyed by
// the build of robotStateListenerProvider; destroying it stops its watchdog. Runs on the UI loop.
class RobotStateSubscription {
public:
    struct Hooks {
        // The controller's runtime (or state numbering) changed: tell the arm's coordinator.
        std::function<void(const QString &runtimeId, const QString &stateEpoch)> runtimeChanged;
        // A frame of the session carried a field of the wrong JSON type; rate-limited per kind.
        std::function<void(const QString &field, qint64 suppressed)> malformedFrame;
        // A frame of the session was refused because its "state_seq" jumped implausibly far ahead of the
        // last accepted one; reported for the first such frame of the subscription only.
        std::function<void(qint64 lastAcceptedSeq, qint64 refusedSeq)> implausibleSequenceJump;
    };

    // `armId` set: the arm-id path (per-arm maps keyed by both); unset: the slot path.
    RobotStateSubscription(ProviderContainer &container, ArmSlot slot, std::optional<QString> armId,
                           RobotStateFanOutTimings timings = {}, Hooks hooks = {});
    ~RobotStateSubscription();
    RobotStateSubscription(const RobotStateSubscription &) = delete;
    RobotStateSubscription &operator=(const RobotStateSubscription &) = delete;

    void handleStateMap(const QJsonObject &map);
    // Ends the subscription: the watchdog stops and later maps are ignored.
    void stop();

    ArmSlot slot() const { return _slot; }
    const std::optional<QString> &armId() const { return _armId; }
    bool watchdogRunning() const { return _watchdog != nullptr; }

private:
    std::optional<ArmConnection> _connection() const;
    bool _isActiveArm() const;
    void _noteRuntimeChange(const QJsonObject &state, const ArmConnection &connection);
    std::optional<QString> _malformedField(const QJsonObject &state) const;
    void _reportMalformed(const QString &field);
    void _reportSequenceJump(const QJsonObject &state);
    void _updateFromAcceptedFrame(const QJsonObject &state);
    void _updateJoints(const QJsonObject &state);
    void _updateTools(const QJsonObject &state);
    void _updateDiagnostics(const QJsonObject &state);
    void _updatePose(const QJsonObject &state);
    // `now`: the monotonic reading of the frame being handled.
    void _sampleRate(qint64 now);
    void _publishRate(double rate);
    void _updateSessionStatus(ArmConnectionPhase phase, const QString &reason, const SessionStatusUpdate &update = {});
    void _armStateWatchdog();

    ProviderContainer &_container;
    ArmSlot _slot;
    std::optional<QString> _armId;
    RobotStateFanOutTimings _timings;
    Hooks _hooks;

    bool _stopped = false;
    bool _started = false;
    qint64 _framesSinceSample = 0;
    std::optional<qint64> _lastSampleMicros;
    std::unique_ptr<ArmStateSessionGuard> _guard;
    QString _knownRuntimeId;
    QString _knownStateEpoch;
    std::optional<qint64> _lastAcceptedMicros;
    std::unique_ptr<ClockTimer> _watchdog;
    QHash<QString, qint64> _malformedLoggedAt;
    QHash<QString, qint64> _malformedSuppressed;
    bool _sequenceJumpReported = false;
};

// A joint entry's "can_id" as a number: whole numbers as themselves, texts (blanks ignored) in
// decimal or with a "0x" prefix in hexadecimal; anything else none.
std::optional<int> parseCanId(const QJsonValue &value);

} // namespace kestrix

#pragma once

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include "support/fake_control_sessions.h"
#include "support/fake_runtime_control_commands.h"

#include <array>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <optional>

namespace kestrix::testing {

// One motor of the fake arm as it appears in a state frame.
struct FakeMotor {
    double position = 0.0;
    double velocity = 0.0;
    double torque = 0.0;
    bool enable = true;
    int mode = 1;
    bool valid = true;
};

// What the fake arm reports in its "full_arm_state" frames; tests change it between frames.
struct FakeArmState {
    std::array<FakeMotor, 6> joints{};
    std::optional<FakeMotor> gripper = FakeMotor{0.02, 0.0, 0.1, true, 1, true};
    QJsonObject eefPose{{"x", 0.30}, {"y", 0.0}, {"z", 0.40}, {"qw", 1.0}, {"qx", 0.0}, {"qy", 0.0}, {"qz", 0.0}};
    bool operational = true;
    QString stateReason;
    QString stopState = QStringLiteral("UNKNOWN");
    qint64 faultFlags = 0;
    qint64 activeFaultFlags = 0;
    double feedbackAgeMs = 2.0;
    QJsonArray controllerDiagnostics;
    QJsonObject faultDiagnostic;
    // Reported as "operation"."end_effector_operation" when set.
    std::optional<QJsonObject> endEffectorOperation;
    // Joints (1 to 6) left out of the frames' "joints", as when a drive stops reporting.
    QList<int> omittedJoints;
};

// How the fake treats one kind of request: answer late, or not at all.
struct FakeReplyFault {
    bool drop = false;
    std::chrono::milliseconds delay{0};
    // The reply is sent twice.
    bool duplicate = false;
};

// A scriptable arm controller made of real WebSocket servers, the peer of link, handshake and command
// tests. The gateway (port 8888 unless told otherwise) answers "list_arms", "get_product_profile",
// "get_end_effector_config", "select_sn" and the end-effector maintenance exchange ("maintenance_begin",
// "select_existing_runtime", "shutdown_control", "maintenance_end", "configure_end_effector"); the bridge (the port it
// advertises in "select_ack") takes the serial announcement, introduces the session with "session_hello", answers
// "ping", "session_open", "resume" and "api_request" (results, operation snapshots, cancellation) and streams
// "state_frame" envelopes of "full_arm_state" at a chosen rate. Knobs inject the faults of a real
// controller: dropped links, late or missing replies, wrong serials, stale epochs, half-enabled
// joints, oversize frames. Owned by the test; stops listening when destroyed.
class FakeController : public QObject {
    Q_OBJECT
public:
    struct Options {
        QHostAddress address = QHostAddress(QHostAddress::LocalHost);
        quint16 gatewayPort = 8888; // 0: any free port (loopback unit tests)
        quint16 bridgePort = 0;     // 0: any free port
        QString serial = QStringLiteral("KX6A-000123");
        QString controllerId = QStringLiteral("rdk-0123456789abcdef");
        QString armId = QStringLiteral("arm-left");
        QString resource = QStringLiteral("arm/left");
    };

    explicit FakeController(Options options, QObject *parent = nullptr);
    ~FakeController() override;

    // Starts both servers; false (with `errorString`) when an address or port is not available.
    bool start();
    QString errorString() const { return _errorString; }
    const Options &options() const { return _options; }
    QString host() const { return _options.address.toString(); }
    quint16 gatewayPort() const;
    quint16 bridgePort() const;

    // --- identity of the controller runtime and its state numbering
    QString runtimeId() const { return _runtimeId; }
    void setRuntimeId(const QString &runtimeId) { _runtimeId = runtimeId; }
    QString stateEpoch() const { return _stateEpoch; }
    void setStateEpoch(const QString &epoch) { _stateEpoch = epoch; }
    qint64 stateSeq() const { return _stateSeq; }
    void setStateSeq(qint64 seq) { _stateSeq = seq; }

    // --- the arm
    FakeArmState &arm() { return _arm; }
    // Joints 1 to 3 enabled, 4 to 6 not (the controller reports "MIXED").
    void setHalfEnabledJoints();
    // Joints whose feedback is marked not valid.
    void setInvalidJoints(const QList<int> &canIds);

    // --- the bridge session
    // Whether a "session_hello" follows the serial announcement (default true).
    void setAutoHello(bool enabled) { _autoHello = enabled; }
    // Top-level members laid over every hello (e.g. "protocol_version": 2, another "serial").
    void setHelloOverrides(const QJsonObject &overrides) { _helloOverrides = overrides; }
    // Serial written into state frames (a wrong one for mismatch tests); empty: the arm's serial.
    void setStateSerial(const QString &serial) { _stateSerial = serial; }
    QJsonObject sessionHello(const QString &connectionId) const;
    QJsonObject fullArmState(const QString &connectionId) const;
    static QString stateFrameEnvelope(const QJsonObject &state, const QString &connectionId,
                                      const QString &sessionId = QString());
    // Connection id of the newest bridge link ("" before any).
    QString lastConnectionId() const;
    int bridgeLinkCount() const;

    // --- streaming
    // State frames per second to every announced bridge link; 0 stops.
    void setStateRate(double framesPerSecond);
    // Sends one state frame (next sequence number) to every announced bridge link.
    void sendStateFrameNow();
    void sendTimeAnchorNow();
    // A fresh "time_anchor" message to every announced bridge link at this period; 0 stops.
    void setTimeAnchorInterval(std::chrono::milliseconds interval);
    // Starts a new device time anchor (a new id) for the following hellos, states and anchor messages.
    void renewTimeAnchor();

    // --- operations of "api_request" commands
    // New operations report RUNNING for `pollsBeforeTerminal` snapshots, then `terminalState`, with the
    // stop confirmed or not.
    void setOperationScript(int pollsBeforeTerminal, const QString &terminalState, bool stopConfirmed);
    // Every running operation ends now in this state (a fault interrupting it), its stop confirmed; a later
    // "cancel_operation" finds it ended and leaves it so.
    void endRunningOperations(const QString &terminalState);
    // Every command of this method is rejected with the reason.
    void rejectMethod(const QString &method, const QString &reason);
    void acceptMethod(const QString &method) { _rejectedMethods.remove(method); }
    // As a real arm does, a new arm motion ends the one still running (it succeeds where it got to)
    // instead of leaving both running until polled.
    void setSupersedeArmMotions(bool supersede) { _supersedeArmMotions = supersede; }
    // Session open/resume are refused with this reason (empty: accepted).
    void setSessionRefusal(const QString &reason) { _sessionRefusal = reason; }
    // Replaces the gateway's "arms_list" and "select_sn" answers.
    void setArmsListReply(const QJsonObject &reply) { _armsListReply = reply; }
    QJsonObject armsListReply() const;
    void setSelectReply(const QJsonObject &reply) { _selectReply = reply; }
    // Answers every gateway request of this "type" with what the handler returns (nothing for an empty
    // object), in place of the built-in answer; scripts the gateway's failure matrix and its exchanges.
    using GatewayHandler = std::function<QJsonObject(const QJsonObject &request)>;
    void setGatewayHandler(const QString &type, GatewayHandler handler) { _gatewayHandlers.insert(type, handler); }
    // Edits the built-in answer to gateway requests of this "type", or to "api_request"s of this "method",
    // before it is sent (fault injection on single members of a reply).
    using ReplyEditor = std::function<void(QJsonObject &reply)>;
    void setReplyEditor(const QString &type, ReplyEditor editor) { _replyEditors.insert(type, editor); }
    // The gateway requests of this "type" received so far, and the "type" of every gateway request in order.
    QList<QJsonObject> gatewayRequests(const QString &type) const;
    QStringList gatewayRequestTypes() const;
    // Links of either server that are still open.
    int openGatewayLinkCount() const;
    // Every gateway link accepted so far, open or closed.
    int gatewayLinkCount() const { return static_cast<int>(_gatewayLinks.size()); }
    int openBridgeLinkCount() const;

    // --- the arm runtime's end effector behind the gateway
    // What the runtime drives now ({"type": "none"} at first); "configure_end_effector" replaces it, and only
    // while every runtime is inactive.
    void setEndEffectorConfig(const QJsonObject &config) { _endEffectorConfig = config; }
    QJsonObject endEffectorConfig() const { return _endEffectorConfig; }
    // The arm's runtimes by name ({"control": "RUNNING"} at first). "shutdown_control" inside a maintenance
    // window stops them (refused while a joint is still enabled), a successful "select_sn" starts them.
    void setRuntimeStates(const QJsonObject &states) { _runtimeStates = states; }
    QJsonObject runtimeStates() const { return _runtimeStates; }
    bool inMaintenance() const { return _maintenance; }

    // --- the runtime control commands (FakeRuntimeControlCommands); a gateway handler of the same type wins
    void setControlCommandScript(const QString &type, FakeControlCommandScript script)
    {
        _controlCommands.setScript(type, script);
    }
    // --- the hand-eye calibration result in force on the arm ("active_hand_eye_result"): acknowledged with the
    // status "ok" and this result for the controller's own serial; without one, or for another serial, an
    // "error" reply. Edit single members through setReplyEditor("active_hand_eye_result", ...).
    void setActiveHandEyeResult(std::optional<QJsonObject> result) { _activeHandEyeResult = std::move(result); }
    // The first frame of every gateway link, in the order the frames arrived.
    QStringList gatewayFirstFrames() const { return _gatewayFirstFrames; }

    // --- the control-session contract (FakeControlSessions)
    // Requests of a wrong form, each refused with "malformed_request"; tests expect none.
    QStringList contractViolations() const { return _contractViolations; }
    // "resume" is refused with this reason while "session_open" is still accepted (empty: none).
    void setResumeRefusal(const QString &reason) { _resumeRefusal = reason; }
    // Forgets every open session, as a restarted controller does.
    void forgetSessions() { _sessions.forget(); }
    int openedSessionCount() const { return _sessions.openedCount(); }
    // "disable" is accepted but the motors stay enabled, as when the drives miss the request.
    void setIgnoreDisable(bool ignore) { _ignoreDisable = ignore; }
    // Operations that end report the stop confirmed only after this many further snapshots.
    void setStopConfirmationDelay(int polls) { _stopConfirmationDelay = polls; }
    // A switch-off ("enable" false) ends after this many operation polls in the given state instead
    // of at once; a negative count restores the immediate end.
    void setSwitchOffScript(int pollsBeforeTerminal, const QString &terminalState = QStringLiteral("SUCCEEDED"))
    {
        _switchOffPolls = pollsBeforeTerminal;
        _switchOffTerminalState = terminalState;
    }
    // The anchor now announced in hellos, results and state frames.
    QString anchorId() const { return _anchorId; }

    // --- faults
    // Applies to requests of this "type" (gateway and bridge) or to "api_request"s of this "method".
    void setReplyFault(const QString &typeOrMethod, FakeReplyFault fault) { _replyFaults.insert(typeOrMethod, fault); }
    void setAnswerPings(bool answer) { _answerPings = answer; }
    // Aborts every open link at once (no close handshake).
    void dropLinks();
    void sendToBridge(const QString &text);
    void sendBinaryToBridge(const QByteArray &bytes);
    void sendToGateway(const QString &text);
    // A text frame of exactly `utf8Bytes` bytes (ASCII) to every bridge link.
    void sendOversizeFrame(qsizetype utf8Bytes);

    // --- what the fake received
    QStringList gatewayFrames() const { return _gatewayFrames; }
    QStringList bridgeFrames() const { return _bridgeFrames; }
    QList<QJsonObject> bridgeRequests(const QString &type) const;

signals:
    void gatewayFrameReceived(const QString &text);
    void bridgeFrameReceived(const QString &text);
    void bridgeLinkAnnounced(const QString &connectionId);
    void linkClosed();

private:
    struct BridgeLink {
        QPointer<QWebSocket> socket;
        QString connectionId;
        bool announced = false;
    };
    struct Operation {
        QJsonObject id;
        int pollsLeft = 0;
        QString terminalState;
        bool stopConfirmed = true;
        int stopPollsLeft = 0;
        QString state = QStringLiteral("RUNNING");
        bool endedByFault = false;
    };

    void _acceptGateway();
    void _acceptBridge();
    void _onGatewayText(QWebSocket *socket, const QString &text);
    void _onBridgeText(BridgeLink *link, const QString &text);
    void _answer(QWebSocket *socket, const QString &faultKey, const QJsonObject &reply);
    QJsonObject _activeHandEyeResultReply(const QJsonObject &request) const;
    // A control-session request of the wrong form is refused and listed; true when it was.
    bool _refuseMalformed(QWebSocket *socket, const QString &text, const QJsonObject &request);
    QJsonObject _apiReply(const QJsonObject &request);
    QJsonObject _operationSnapshot(const QJsonObject &operationId);
    QJsonObject _sessionReply(const QJsonObject &request);
    // Answers of the end-effector exchange; an empty object for a type it does not handle.
    QJsonObject _endEffectorReply(const QString &type, const QJsonObject &request);
    QJsonObject _maintenanceAck();
    QJsonObject _shutdownReply(const QJsonObject &request);
    QJsonObject _configureReply(const QJsonObject &request);
    void _setAllRuntimes(const QString &state);
    QJsonObject _reportedEndEffector() const;
    QJsonObject _resultBase(const QString &kind, const QJsonObject &request) const;
    QJsonObject _timeAnchor() const;
    void _forEachAnnounced(const std::function<void(BridgeLink &)> &action);

    Options _options;
    QString _errorString;
    std::unique_ptr<QWebSocketServer> _gateway;
    std::unique_ptr<QWebSocketServer> _bridge;
    QList<QPointer<QWebSocket>> _gatewayLinks;
    std::list<BridgeLink> _bridgeLinks;
    QTimer _streamTimer;
    QTimer _anchorTimer;
    int _anchorGeneration = 1;
    int _nextConnection = 0;
    int _nextOperation = 0;

    QString _runtimeId = QStringLiteral("0123456789abcdef0123456789abcdef");
    QString _stateEpoch = QStringLiteral("epoch-1");
    qint64 _stateSeq = 0;
    QString _stateSerial;
    FakeArmState _arm;
    bool _autoHello = true;
    bool _answerPings = true;
    QJsonObject _helloOverrides;
    QString _sessionRefusal;
    QJsonObject _armsListReply;
    QJsonObject _selectReply;
    QMap<QString, GatewayHandler> _gatewayHandlers;
    QMap<QString, ReplyEditor> _replyEditors;
    QJsonObject _endEffectorConfig{{"type", "none"}};
    QJsonObject _runtimeStates{{"control", "RUNNING"}};
    bool _maintenance = false;
    QMap<QString, FakeReplyFault> _replyFaults;
    QMap<QString, QString> _rejectedMethods;
    QMap<QString, Operation> _operations;
    int _pollsBeforeTerminal = 1;
    QString _terminalState = QStringLiteral("SUCCEEDED");
    bool _stopConfirmed = true;
    QString _anchorId = QStringLiteral("anchor-1");
    FakeControlSessions _sessions;
    QStringList _contractViolations;
    QString _resumeRefusal;
    int _stopConfirmationDelay = 0;
    bool _ignoreDisable = false;
    int _switchOffPolls = -1;
    bool _supersedeArmMotions = false;
    QString _switchOffTerminalState;

    FakeRuntimeControlCommands _controlCommands;
    std::optional<QJsonObject> _activeHandEyeResult;
    QStringList _gatewayFrames;
    QStringList _gatewayFirstFrames;
    QStringList _bridgeFrames;
};

} // namespace kestrix::testing

/*
 * Plays a robot controller on two WebSocket servers: a gateway for discovery, runtime and
 * end-effector setup, and a bridge for the control link. Gateway texts are recorded, answered by a
 * test's handler or the built-in reply, then edited and sent through _answer, which applies
 * scripted faults. A bridge client first sends the bare serial, gets the hello, opens or resumes a
 * session, and then sends api requests, which pass the form check, FakeControlSessions and the
 * time anchor before they change motors or create operations. Operations advance when polled, not
 * with time. Two timers push state frames and anchors to announced links.
 */
#include "support/fake_controller.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonDocument>

#include <algorithm>

namespace kestrix::testing {

namespace {

const QString kType = QStringLiteral("type");
// Oversize test frames leave whole: Qt's receiver refuses a multi-byte character split across frames.
constexpr quint64 kUnfragmentedFrameBytes = 64 * 1024 * 1024;

QString toText(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Nanoseconds on a clock that starts at the first call and is shared by all fakes in the process.
// The added second keeps even the first reading well above zero.
qint64 monotonicNs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return clock.nsecsElapsed() + 1'000'000'000;
}

QString enabledState(const std::array<FakeMotor, 6> &joints)
{
    const auto enabled =
        std::count_if(joints.begin(), joints.end(), [](const FakeMotor &joint) { return joint.enable; });
    if (enabled == 0) {
        return QStringLiteral("DISABLED");
    }
    return enabled == 6 ? QStringLiteral("ALL_ENABLED") : QStringLiteral("MIXED");
}

QJsonObject motorJson(const FakeMotor &motor)
{
    return {{"position", motor.position},
            {"velocity", motor.velocity},
            {"torque", motor.torque},
            {"enable", motor.enable},
            {"mode", motor.mode}};
}

} // namespace

// Gives the joints distinct positions, 0.1 to 0.6, so that swapped joints show up. The timers are
// only wired here; setStateRate and setTimeAnchorInterval start them.
FakeController::FakeController(Options options, QObject *parent) : QObject(parent), _options(std::move(options))
{
    for (int index = 0; index < 6; ++index) {
        _arm.joints[index].position = 0.1 * (index + 1);
    }
    _streamTimer.callOnTimeout(this, &FakeController::sendStateFrameNow);
    _anchorTimer.callOnTimeout(this, &FakeController::sendTimeAnchorNow);
}

// Disconnects each socket before aborting it, because abort can emit disconnected, and the handler
// would then emit linkClosed from an object that is being destroyed. The sockets themselves are
// children of this object and are deleted by its base class.
FakeController::~FakeController()
{
    _streamTimer.stop();
    _anchorTimer.stop();
    for (const auto &socket : _gatewayLinks) {
        if (socket) {
            socket->disconnect(this);
            socket->abort();
        }
    }
    for (auto &link : _bridgeLinks) {
        if (link.socket) {
            link.socket->disconnect(this);
            link.socket->abort();
        }
    }
}

// Must run before any client can connect. On failure errorString names the server that could not
// listen; a gateway that is already listening stays open when the bridge fails.
bool FakeController::start()
{
    _gateway = std::make_unique<QWebSocketServer>(QStringLiteral("fake-gateway"), QWebSocketServer::NonSecureMode);
    _bridge = std::make_unique<QWebSocketServer>(QStringLiteral("fake-bridge"), QWebSocketServer::NonSecureMode);
    if (!_gateway->listen(_options.address, _options.gatewayPort)) {
        _errorString = QStringLiteral("gateway: ") + _gateway->errorString();
        return false;
    }
    if (!_bridge->listen(_options.address, _options.bridgePort)) {
        _errorString = QStringLiteral("bridge: ") + _bridge->errorString();
        return false;
    }
    connect(_gateway.get(), &QWebSocketServer::newConnection, this, &FakeController::_acceptGateway);
    connect(_bridge.get(), &QWebSocketServer::newConnection, this, &FakeController::_acceptBridge);
    return true;
}

quint16 FakeController::gatewayPort() const
{
    // Asks the server rather than the options, so a requested port 0 yields the port the system
    // picked. Before start the result is 0.
    return _gateway ? _gateway->serverPort() : 0;
}

quint16 FakeController::bridgePort() const
{
    return _bridge ? _bridge->serverPort() : 0;
}

void FakeController::setHalfEnabledJoints()
{
    for (int index = 0; index < 6; ++index) {
        _arm.joints[index].enable = index < 3;
    }
}

// Takes ids from 1 to 6 and sets the whole picture: joints not listed become valid again, so an
// empty list clears earlier calls.
void FakeController::setInvalidJoints(const QList<int> &canIds)
{
    for (int index = 0; index < 6; ++index) {
        _arm.joints[index].valid = !canIds.contains(index + 1);
    }
}

// The id of the link accepted last, even if that link has closed since, because closing leaves its
// entry in the list.
QString FakeController::lastConnectionId() const
{
    return _bridgeLinks.empty() ? QString() : _bridgeLinks.back().connectionId;
}

// Counts sockets that still exist. One that has closed but awaits its deferred deletion is
// included here, unlike in openBridgeLinkCount.
int FakeController::bridgeLinkCount() const
{
    return static_cast<int>(std::count_if(_bridgeLinks.begin(), _bridgeLinks.end(),
                                          [](const BridgeLink &link) { return !link.socket.isNull(); }));
}

// The device time is read afresh on each call while the id stays until renewTimeAnchor, so
// repeated anchors differ in time only. They are valid for 5 seconds.
QJsonObject FakeController::_timeAnchor() const
{
    return {{"anchor_id", _anchorId}, {"device_t_anchor", monotonicNs()}, {"valid_for_ns", qint64(5'000'000'000)}};
}

QJsonObject FakeController::sessionHello(const QString &connectionId) const
{
    QJsonObject hello{
        {"type", "session_hello"},
        {"protocol_version", 3},
        {"serial", _options.serial},
        {"resource", _options.resource},
        {"connection_id", connectionId},
        {"runtime_id", _runtimeId},
        {"eef_name", "gripper_standard"},
        {"capabilities", QJsonObject{{"eef_name", "gripper_standard"},
                                     {"discrete_target_ttl_ns", qint64(500'000'000)},
                                     {"stream_target_ttl_ns", qint64(200'000'000)},
                                     {"initial_joint_positions_rad", QJsonArray{0.0, -0.5, 1.0, 0.0, 0.5, 0.0}},
                                     {"tf_limits_contract", "kestrix.tf_limits.v1"}}},
        {"time_anchor", _timeAnchor()},
        {"motion_limits", QJsonObject{{"cartesian", QJsonObject{{"max_vel", 0.5},
                                                                {"max_acc", 1.0},
                                                                {"max_jerk", 5.0},
                                                                {"max_omega", 1.0},
                                                                {"max_alpha", 2.0},
                                                                {"max_beta", 10.0}}}}},
    };
    // Overrides go in last and replace whole top-level values. A test that changes one capability
    // has to supply the complete capabilities object.
    for (auto it = _helloOverrides.begin(); it != _helloOverrides.end(); ++it) {
        hello.insert(it.key(), it.value());
    }
    return hello;
}

QJsonObject FakeController::fullArmState(const QString &connectionId) const
{
    QJsonArray joints;
    bool allValid = true;
    for (int index = 0; index < 6; ++index) {
        // An omitted joint is missing from the list altogether and does not make
        // all_feedback_valid false, whereas an invalid joint is listed and does.
        if (_arm.omittedJoints.contains(index + 1)) {
            continue;
        }
        const FakeMotor &joint = _arm.joints[index];
        allValid = allValid && joint.valid;
        QJsonObject entry = motorJson(joint);
        entry.insert("can_id", index + 1);
        entry.insert("valid", joint.valid);
        entry.insert("enabled", joint.enable);
        entry.insert("name", QStringLiteral("joint%1").arg(index + 1));
        entry.insert("status", joint.valid ? "ok" : "no_feedback");
        entry.insert("sequence", _stateSeq);
        entry.insert("type", "joint");
        joints.append(entry);
    }
    // Stays JSON null when nothing runs. If several operations run, the last one visited is the
    // one reported.
    QJsonValue runningId = QJsonValue::Null;
    for (const Operation &operation : _operations) {
        if (operation.state == u"RUNNING") {
            runningId = operation.id;
        }
    }
    const bool running = !runningId.isNull();
    QJsonObject state{
        {"type", "full_arm_state"},
        {"serial_number", _stateSerial.isEmpty() ? _options.serial : _stateSerial},
        {"bridge_connection_id", connectionId},
        {"runtime_id", _runtimeId},
        {"state_epoch", _stateEpoch},
        {"state_seq", _stateSeq},
        {"operational", _arm.operational},
        {"state_reason", _arm.stateReason},
        {"operational_detail",
         QJsonObject{{"fault_flags", _arm.faultFlags}, {"feedback_fresh", true}, {"all_feedback_valid", allValid}}},
        {"execution", QJsonObject{{"stop_state", _arm.stopState}, {"enabled_state", enabledState(_arm.joints)}}},
        {"driver", QJsonObject{{"fault_flags", _arm.faultFlags}, {"active_fault_flags", _arm.activeFaultFlags}}},
        {"operation",
         QJsonObject{{"active", running},
                     {"active_operation", running},
                     {"operation_id", runningId},
                     {"state", running ? "RUNNING" : "IDLE"},
                     {"activity", QJsonObject{{"arm", QJsonObject{{"active", running}, {"operation_id", runningId}}},
                                              {"end_effector",
                                               QJsonObject{{"active", false}, {"operation_id", QJsonValue::Null}}}}}}},
        {"feedback_age_ms", _arm.feedbackAgeMs},
        {"feedback_age_ns", qint64(_arm.feedbackAgeMs * 1e6)},
        {"joints", joints},
        {"eef_pose", _arm.eefPose},
        {"eef", QJsonObject{{"feedback", QJsonObject{{"valid", true}, {"enabled", true}, {"sequence", _stateSeq}}}}},
        {"diagnostics", QJsonArray{}},
        {"controller_diagnostics", _arm.controllerDiagnostics},
    };
    // The gripper appears twice: as bare motor values under gripper, and under end_effector with
    // its validity, type and CAN id 7, the number after the six joints.
    if (_arm.gripper) {
        state.insert("gripper", motorJson(*_arm.gripper));
        QJsonObject endEffector = motorJson(*_arm.gripper);
        endEffector.insert("valid", _arm.gripper->valid);
        endEffector.insert("type", "gripper");
        endEffector.insert("can_id", 7);
        state.insert("end_effector", endEffector);
    }
    if (_arm.endEffectorOperation) {
        // value returns a copy, so the changed object has to be inserted again to take effect.
        QJsonObject operation = state.value("operation").toObject();
        operation.insert("end_effector_operation", *_arm.endEffectorOperation);
        state.insert("operation", operation);
    }
    if (!_arm.faultDiagnostic.isEmpty()) {
        state.insert("fault_diagnostic", _arm.faultDiagnostic);
    }
    // A state frame carries the anchor fields at its top level, not in a time_anchor object as the
    // hello does.
    const QJsonObject anchor = _timeAnchor();
    for (auto it = anchor.begin(); it != anchor.end(); ++it) {
        state.insert(it.key(), it.value());
    }
    return state;
}

// The state travels as JSON text inside a JSON string, so a receiver parses twice. A null id
// leaves its key out, while an empty but non-null id is sent as an empty string.
QString FakeController::stateFrameEnvelope(const QJsonObject &state, const QString &connectionId,
                                           const QString &sessionId)
{
    QJsonObject envelope{{"type", "state_frame"}, {"frame", toText(state)}};
    if (!connectionId.isNull()) {
        envelope.insert("bridge_connection_id", connectionId);
    }
    if (!sessionId.isNull()) {
        envelope.insert("bridge_session_id", sessionId);
    }
    return toText(envelope);
}

void FakeController::setStateRate(double framesPerSecond)
{
    if (framesPerSecond <= 0) {
        _streamTimer.stop();
        return;
    }
    // The interval is cut to whole milliseconds: 60 frames per second become 16 ms. Rates above
    // 1000 would give 0, so 1 ms is the floor.
    _streamTimer.start(std::max(1, static_cast<int>(1000.0 / framesPerSecond)));
}

void FakeController::sendStateFrameNow()
{
    // Counted once per round and before sending, so all links see the same number. It rises even
    // when no link is announced.
    ++_stateSeq;
    _forEachAnnounced([this](BridgeLink &link) {
        link.socket->sendTextMessage(
            stateFrameEnvelope(fullArmState(link.connectionId), link.connectionId, QStringLiteral("bridge-session-1")));
    });
}

void FakeController::sendTimeAnchorNow()
{
    const QString text = toText({{"type", "time_anchor"}, {"time_anchor", _timeAnchor()}});
    _forEachAnnounced([&text](BridgeLink &link) { link.socket->sendTextMessage(text); });
}

void FakeController::setTimeAnchorInterval(std::chrono::milliseconds interval)
{
    if (interval.count() <= 0) {
        _anchorTimer.stop();
        return;
    }
    _anchorTimer.start(interval);
}

// Physical commands that still name the old id are refused from now on. Nothing is sent here, so
// clients learn the new id from the next anchor, state frame, hello or session reply.
void FakeController::renewTimeAnchor()
{
    _anchorId = QStringLiteral("anchor-%1").arg(++_anchorGeneration);
}

// Applies to operations created afterwards, as each copies these values when it starts. With 2
// polls before the end, polls one and two report RUNNING and the third reports the terminal state.
void FakeController::setOperationScript(int pollsBeforeTerminal, const QString &terminalState, bool stopConfirmed)
{
    _pollsBeforeTerminal = pollsBeforeTerminal;
    _terminalState = terminalState;
    _stopConfirmed = stopConfirmed;
}

void FakeController::endRunningOperations(const QString &terminalState)
{
    for (Operation &operation : _operations) {
        if (operation.state == u"RUNNING") {
            operation.state = terminalState;
            operation.stopConfirmed = true;
            operation.stopPollsLeft = 0;
            // Keeps a later cancel_operation from turning this outcome into CANCELED.
            operation.endedByFault = true;
        }
    }
}

void FakeController::rejectMethod(const QString &method, const QString &reason)
{
    _rejectedMethods.insert(method, reason);
}

QJsonObject FakeController::armsListReply() const
{
    // A reply set by the test replaces the built-in one completely. get_product_profile takes its
    // profile from here too, so both answers stay in step.
    if (!_armsListReply.isEmpty()) {
        return _armsListReply;
    }
    const QJsonObject profile{
        {"schema_version", 1},
        {"profile_id", "profile-1"},
        {"product_kind", "pelbay"},
        {"controller_id", _options.controllerId},
        {"arms", QJsonArray{QJsonObject{{"arm_id", _options.armId},
                                        {"role", "left"},
                                        {"sn", _options.serial},
                                        {"runtime_index", 0},
                                        {"model", "mk6"},
                                        {"mount", "upright"},
                                        {"bridge_port", bridgePort()}}}},
        {"peripherals", QJsonArray{}},
    };
    return {
        {"type", "arms_list"},
        {"gui_protocol_version", 1},
        {"sdk_protocol_version", 3},
        {"sw_version", "2.4.0"},
        {"controller_id", _options.controllerId},
        {"available_sns", QJsonArray{_options.serial}},
        {"arms", QJsonArray{QJsonObject{{"sn", _options.serial}}}},
        {"display_names", QJsonObject{{_options.serial, "左臂"}}},
        {"capabilities", QJsonObject{{"single_arm_setup_required", false},
                                     {"single_arm_setup_v1", true},
                                     {"custom_mit_end_effector", true}}},
        {"product_summary", QJsonObject{{"reason", "ok"}}},
        {"product_profile", profile},
    };
}

int FakeController::openGatewayLinkCount() const
{
    int count = 0;
    for (const auto &socket : _gatewayLinks) {
        count += socket && socket->state() == QAbstractSocket::ConnectedState ? 1 : 0;
    }
    return count;
}

int FakeController::openBridgeLinkCount() const
{
    int count = 0;
    for (const BridgeLink &link : _bridgeLinks) {
        count += link.socket && link.socket->state() == QAbstractSocket::ConnectedState ? 1 : 0;
    }
    return count;
}

// Aborts without a closing handshake, as a lost network would. The servers go on listening and the
// sessions are kept, so a client can reconnect and resume. Deferred deletion in the disconnected
// handlers leaves both lists unchanged during the loops.
void FakeController::dropLinks()
{
    for (const auto &socket : _gatewayLinks) {
        if (socket) {
            socket->abort();
        }
    }
    for (auto &link : _bridgeLinks) {
        if (link.socket) {
            link.socket->abort();
        }
    }
}

// Reaches links that have not announced a serial as well, unlike the periodic state and anchor
// frames.
void FakeController::sendToBridge(const QString &text)
{
    for (auto &link : _bridgeLinks) {
        if (link.socket) {
            link.socket->sendTextMessage(text);
        }
    }
}

void FakeController::sendBinaryToBridge(const QByteArray &bytes)
{
    for (auto &link : _bridgeLinks) {
        if (link.socket) {
            link.socket->sendBinaryMessage(bytes);
        }
    }
}

void FakeController::sendToGateway(const QString &text)
{
    for (const auto &socket : _gatewayLinks) {
        if (socket) {
            socket->sendTextMessage(text);
        }
    }
}

void FakeController::sendOversizeFrame(qsizetype utf8Bytes)
{
    // The letter x takes one byte in UTF-8, so the character count equals the byte count asked
    // for.
    sendToBridge(QString(utf8Bytes, u'x'));
}

// Parses the recorded texts again on each call. A bare serial is no JSON object and therefore has
// an empty type.
QList<QJsonObject> FakeController::bridgeRequests(const QString &type) const
{
    QList<QJsonObject> requests;
    for (const QString &frame : _bridgeFrames) {
        const QJsonObject object = QJsonDocument::fromJson(frame.toUtf8()).object();
        if (object.value(kType).toString() == type) {
            requests.append(object);
        }
    }
    return requests;
}

void FakeController::_acceptGateway()
{
    while (QWebSocket *socket = _gateway->nextPendingConnection()) {
        // Takes the socket over from the server. The loop drains whatever is pending, since
        // several connections may be waiting by the time the signal is handled.
        socket->setParent(this);
        socket->setOutgoingFrameSize(kUnfragmentedFrameBytes);
        _gatewayLinks.append(socket);
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, socket](const QString &text) { _onGatewayText(socket, text); });
        connect(socket, &QWebSocket::disconnected, this, [this, socket] {
            // The socket is still emitting its signal at this point, so it must not be deleted
            // directly.
            socket->deleteLater();
            emit linkClosed();
        });
    }
}

void FakeController::_acceptBridge()
{
    while (QWebSocket *socket = _bridge->nextPendingConnection()) {
        socket->setParent(this);
        socket->setOutgoingFrameSize(kUnfragmentedFrameBytes);
        BridgeLink &link = _bridgeLinks.emplace_back();
        link.socket = socket;
        link.connectionId = QStringLiteral("bridge-conn-%1").arg(++_nextConnection);
        // The message handler keeps this pointer for the life of the socket, so _bridgeLinks must
        // not move its elements when it grows, and an entry must not be removed while its socket
        // lives.
        BridgeLink *linkPointer = &link;
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, linkPointer](const QString &text) { _onBridgeText(linkPointer, text); });
        connect(socket, &QWebSocket::disconnected, this, [this, socket] {
            socket->deleteLater();
            emit linkClosed();
        });
    }
}

// The last step of each regular reply. The fault key is the message type, or the method for api
// requests. An empty reply means silence, which is how unknown gateway types end.
void FakeController::_answer(QWebSocket *socket, const QString &faultKey, const QJsonObject &reply)
{
    const FakeReplyFault fault = _replyFaults.value(faultKey);
    if (fault.drop || reply.isEmpty()) {
        return;
    }
    const QString text = toText(reply);
    const int copies = fault.duplicate ? 2 : 1;
    if (fault.delay.count() <= 0) {
        for (int copy = 0; copy < copies; ++copy) {
            socket->sendTextMessage(text);
        }
        return;
    }
    // The client may be gone when the delay ends, so the socket is held weakly. The text is
    // already fixed, so state changes during the delay do not show in it.
    QPointer<QWebSocket> target(socket);
    QTimer::singleShot(fault.delay, this, [target, text, copies] {
        for (int copy = 0; target && copy < copies; ++copy) {
            target->sendTextMessage(text);
        }
    });
}

void FakeController::_onGatewayText(QWebSocket *socket, const QString &text)
{
    _gatewayFrames.append(text);
    // The mark sits on the socket itself, so each connection contributes exactly one first frame.
    if (!socket->property("kestrixFirstFrameSeen").toBool()) {
        socket->setProperty("kestrixFirstFrameSeen", true);
        _gatewayFirstFrames.append(text);
    }
    emit gatewayFrameReceived(text);
    const QJsonObject request = QJsonDocument::fromJson(text.toUtf8()).object();
    const QString type = request.value(kType).toString();
    QJsonObject reply;
    // A test's handler comes before the built-in answers and takes over the whole message,
    // including side effects such as starting the runtimes on select_sn.
    if (const auto handler = _gatewayHandlers.constFind(type); handler != _gatewayHandlers.constEnd()) {
        reply = (*handler)(request);
    } else if (FakeRuntimeControlCommands::isControlCommand(type)) {
        // Closing replaces the answer, so the command gets neither a reply nor a scripted fault.
        if (_controlCommands.script(type).answer == FakeControlCommandScript::Answer::Close) {
            socket->close();
            return;
        }
        reply = _controlCommands.answer(request).value_or(QJsonObject());
    } else if (type == u"active_hand_eye_result") {
        reply = _activeHandEyeResultReply(request);
    } else if (type == u"list_arms") {
        reply = armsListReply();
    } else if (type == u"get_product_profile") {
        reply = {{"type", "product_profile"},
                 {"status", "provisioned"},
                 {"product_profile", armsListReply().value("product_profile")}};
    } else if (type == u"select_sn") {
        // A scripted reply leaves the runtime states alone. The built-in acknowledgement sets them
        // all to RUNNING, which select_existing_runtime later depends on.
        if (!_selectReply.isEmpty()) {
            reply = _selectReply;
        } else if (request.value("sn").toString() == _options.serial) {
            reply = {
                {"type", "select_ack"}, {"status", "started"}, {"sn", _options.serial}, {"bridge_port", bridgePort()}};
            _setAllRuntimes(QStringLiteral("RUNNING"));
        } else {
            reply = {{"type", "select_error"}, {"reason", "invalid_sn"}};
        }
    } else {
        reply = _endEffectorReply(type, request);
    }
    // Editors see finished replies and never an empty one, so they cannot be used to answer an
    // unknown type. Faults still apply to the edited result.
    if (const auto editor = _replyEditors.constFind(type); editor != _replyEditors.constEnd() && !reply.isEmpty()) {
        (*editor)(reply);
    }
    _answer(socket, type, reply);
}

QJsonObject FakeController::_activeHandEyeResultReply(const QJsonObject &request) const
{
    if (request.value("sn").toString() != _options.serial) {
        return {{"type", "error"}, {"reason", "invalid_sn"}};
    }
    if (!_activeHandEyeResult) {
        return {{"type", "error"}, {"reason", "no_active_result"}};
    }
    return {{"type", "active_hand_eye_result_ack"}, {"status", "ok"}, {"result", *_activeHandEyeResult}};
}

QList<QJsonObject> FakeController::gatewayRequests(const QString &type) const
{
    QList<QJsonObject> requests;
    for (const QString &text : _gatewayFrames) {
        const QJsonObject request = QJsonDocument::fromJson(text.toUtf8()).object();
        if (request.value(kType).toString() == type) {
            requests.append(request);
        }
    }
    return requests;
}

QStringList FakeController::gatewayRequestTypes() const
{
    QStringList types;
    for (const QString &text : _gatewayFrames) {
        types.append(QJsonDocument::fromJson(text.toUtf8()).object().value(kType).toString());
    }
    return types;
}

QJsonObject FakeController::_endEffectorReply(const QString &type, const QJsonObject &request)
{
    const bool ownArm = request.value("sn").toString() == _options.serial;
    if (type == u"get_end_effector_config") {
        return {{"type", "end_effector_config"},
                {"request_id", request.value("request_id")},
                {"status", "ready"},
                {"controller_id", _options.controllerId},
                {"arm_id", request.value("arm_id")},
                {"sn", request.value("sn")},
                {"end_effector", _endEffectorConfig},
                {"runtime_states", _runtimeStates}};
    }
    if (type == u"maintenance_begin") {
        // Maintenance is exclusive: a second begin is refused until an end arrives. The end is
        // acknowledged whether or not maintenance was active.
        if (_maintenance) {
            return {{"type", "maintenance_error"}, {"reason", "maintenance_active"}};
        }
        _maintenance = true;
        return _maintenanceAck();
    }
    if (type == u"maintenance_end") {
        _maintenance = false;
        return {{"type", "maintenance_end_ack"}};
    }
    if (type == u"select_existing_runtime") {
        // Starts nothing, unlike select_sn, and so requires all runtimes to be RUNNING already.
        // For a foreign serial the reason is invalid_sn, whatever the runtimes do.
        const bool running = std::all_of(_runtimeStates.begin(), _runtimeStates.end(),
                                         [](const QJsonValue &state) { return state.toString() == u"RUNNING"; });
        if (!ownArm || !running) {
            return {{"type", "select_error"}, {"reason", ownArm ? "runtime_not_running" : "invalid_sn"}};
        }
        return {{"type", "select_ack"},        {"controller_id", _options.controllerId},
                {"sn", _options.serial},       {"arm_id", _options.armId},
                {"bridge_port", bridgePort()}, {"selection", "existing_only"},
                {"status", "already_started"}, {"runtime_states", _runtimeStates}};
    }
    if (type == u"shutdown_control") {
        return _shutdownReply(request);
    }
    if (type == u"configure_end_effector") {
        return _configureReply(request);
    }
    return {};
}

QJsonObject FakeController::_maintenanceAck()
{
    // One running runtime is enough here, whereas select_existing_runtime wants all of them. With
    // one RUNNING and one STOPPED this reports true and that selection is refused.
    const bool running = std::any_of(_runtimeStates.begin(), _runtimeStates.end(),
                                     [](const QJsonValue &state) { return state.toString() == u"RUNNING"; });
    const QJsonObject resource{{"arm_id", _options.armId},
                               {"sn", _options.serial},
                               {"bridge_port", bridgePort()},
                               {"runtime_states", _runtimeStates},
                               {"running", running}};
    return {{"type", "maintenance_ack"}, {"controller_id", _options.controllerId}, {"resources", QJsonArray{resource}}};
}

// Needs maintenance_begin first, a literal true in the request, the right serial and all joints
// disabled, checked in that order. The acknowledgement is built after the change and so shows the
// states as STOPPED.
QJsonObject FakeController::_shutdownReply(const QJsonObject &request)
{
    if (!_maintenance || request.value("maintenance") != QJsonValue(true)) {
        return {{"type", "shutdown_error"}, {"reason", "maintenance_required"}};
    }
    if (request.value("sn").toString() != _options.serial) {
        return {{"type", "shutdown_error"}, {"reason", "invalid_sn"}};
    }
    // Cutting a runtime under enabled motors would drop the arm: a real controller refuses it.
    if (std::any_of(_arm.joints.begin(), _arm.joints.end(), [](const FakeMotor &joint) { return joint.enable; })) {
        return {{"type", "shutdown_error"}, {"reason", "arm_still_enabled"}};
    }
    _setAllRuntimes(QStringLiteral("STOPPED"));
    return {{"type", "shutdown_ack"},          {"status", "stopped"},   {"controller_id", _options.controllerId},
            {"arm_id", _options.armId},        {"sn", _options.serial}, {"maintenance", true},
            {"runtime_states", _runtimeStates}};
}

QJsonObject FakeController::_configureReply(const QJsonObject &request)
{
    QJsonObject reply{{"type", "end_effector_config"},
                      {"request_id", request.value("request_id")},
                      {"controller_id", _options.controllerId},
                      {"arm_id", request.value("arm_id")},
                      {"sn", request.value("sn")}};
    // Any state but STOPPED, EXITED or FATAL counts as active, so a runtime that is still starting
    // also blocks the change. The stored configuration is untouched on refusal.
    const bool active = std::any_of(_runtimeStates.begin(), _runtimeStates.end(), [](const QJsonValue &state) {
        return state.toString() != u"STOPPED" && state.toString() != u"EXITED" && state.toString() != u"FATAL";
    });
    if (active || request.value("sn").toString() != _options.serial) {
        reply.insert("status", "failed");
        reply.insert("reason", active ? "runtime_active" : "invalid_sn");
        return reply;
    }
    _endEffectorConfig = request.value("end_effector").toObject();
    reply.insert("status", "ready");
    reply.insert("end_effector", _reportedEndEffector());
    return reply;
}

QJsonObject FakeController::_reportedEndEffector() const
{
    // The runtime names a gripper's model "gripper_model" in what it reports.
    QJsonObject reported = _endEffectorConfig;
    // Works on a copy: take removes model and its value goes in under the new key, while the
    // stored configuration keeps the key the client sent.
    if (reported.value(kType).toString() == u"gripper" && reported.contains("model")) {
        reported.insert("gripper_model", reported.take("model"));
    }
    return reported;
}

void FakeController::_setAllRuntimes(const QString &state)
{
    // Writes through the iterator, so the runtime names stay and only their states change.
    for (auto it = _runtimeStates.begin(); it != _runtimeStates.end(); ++it) {
        it.value() = state;
    }
}

void FakeController::_onBridgeText(BridgeLink *link, const QString &text)
{
    _bridgeFrames.append(text);
    emit bridgeFrameReceived(text);
    QWebSocket *socket = link->socket;
    // Receivers of the signal above run first and may already have got rid of the socket.
    if (!socket) {
        return;
    }
    // Text that does not open a JSON object is read as the serial until the link is announced.
    // Only announced links receive pushed state and anchor frames. Afterwards such text parses to
    // an empty object and gets no answer.
    if (!link->announced && !text.startsWith(u'{')) {
        // The link opens with the bare serial of the arm it wants.
        if (text != _options.serial) {
            socket->sendTextMessage(toText({{"type", "error"}, {"reason", "serial_mismatch"}}));
            socket->close();
            return;
        }
        link->announced = true;
        emit bridgeLinkAnnounced(link->connectionId);
        if (_autoHello) {
            socket->sendTextMessage(toText(sessionHello(link->connectionId)));
        }
        return;
    }
    const QJsonObject request = QJsonDocument::fromJson(text.toUtf8()).object();
    // In the branches below _refuseMalformed runs only for a matching type and sends the refusal
    // itself. A malformed request therefore never reaches _sessionReply or _apiReply and uses up
    // no sequence number.
    const QString type = request.value(kType).toString();
    if (type == u"ping") {
        if (_answerPings) {
            _answer(socket, type, {{"type", "pong"}, {"timestamp", request.value("timestamp")}});
        }
    } else if ((type == u"session_open" || type == u"resume") && !_refuseMalformed(socket, text, request)) {
        _answer(socket, type, _sessionReply(request));
    } else if (type == u"api_request" && !_refuseMalformed(socket, text, request)) {
        // Editors and faults for api requests are looked up by method, because all of them share
        // the type api_request.
        const QString method = request.value("method").toString();
        QJsonObject reply = _apiReply(request);
        if (const auto editor = _replyEditors.constFind(method); editor != _replyEditors.constEnd()) {
            (*editor)(reply);
        }
        _answer(socket, method, reply);
    }
}

// Returns true once it has refused the request. The violation is also recorded, so a test can fail
// on it even if the client copes with the refusal, and scripted faults can still drop or delay the
// answer.
bool FakeController::_refuseMalformed(QWebSocket *socket, const QString &text, const QJsonObject &request)
{
    const QString violation =
        FakeControlSessions::checkForm(text, request, {_options.serial, _options.resource, _runtimeId});
    if (violation.isEmpty()) {
        return false;
    }
    _contractViolations.append(violation);
    const bool api = request.value(kType).toString() == u"api_request";
    QJsonObject refusal = _resultBase(api ? QStringLiteral("api_result") : QStringLiteral("session_result"), request);
    refusal.insert("result", "rejected");
    refusal.insert("reason", "malformed_request");
    _answer(socket, api ? request.value("method").toString() : request.value(kType).toString(), refusal);
    return true;
}

// The fields that let a client match a result to its request. Session requests have no
// request_seq; the undefined value is not stored, so their results have no seq key.
QJsonObject FakeController::_resultBase(const QString &kind, const QJsonObject &request) const
{
    return {{"type", kind},
            {"kind", kind},
            {"request_id", request.value("request_id")},
            {"runtime_id", _runtimeId},
            {"epoch", 1},
            {"seq", request.value("request_seq")}};
}

QJsonObject FakeController::_sessionReply(const QJsonObject &request)
{
    QJsonObject reply = _resultBase(QStringLiteral("session_result"), request);
    const bool resume = request.value(kType).toString() == u"resume";
    // A general refusal hits both open and resume and wins over the one meant for resume alone.
    // Either way _sessions is not asked, so no session is created or counted.
    const QString refusal = !_sessionRefusal.isEmpty() ? _sessionRefusal : (resume ? _resumeRefusal : QString());
    const FakeControlSessions::Verdict verdict =
        !refusal.isEmpty() ? FakeControlSessions::Verdict{false, refusal, {}, {}}
                           : (resume ? _sessions.resume(request, _runtimeId) : _sessions.open(request, _runtimeId));
    if (!verdict.accepted) {
        reply.insert("result", "rejected");
        reply.insert("reason", verdict.reason);
        return reply;
    }
    reply.insert("result", "accepted");
    reply.insert("fence_confirmed", true);
    reply.insert("session_id", verdict.sessionId);
    reply.insert("resume_secret", verdict.resumeSecret);
    reply.insert("time_anchor", _timeAnchor());
    return reply;
}

// Each poll moves the operation one step. With 1 poll left and a stop delay of 2, poll one reports
// RUNNING, poll two the terminal state with the stop PENDING, poll three the same, and poll four
// CONFIRMED. Without stopConfirmed it stays PENDING however often it is polled. An unknown
// sequence, or an id from another runtime, yields UNKNOWN.
QJsonObject FakeController::_operationSnapshot(const QJsonObject &operationId)
{
    const QString key = operationId.value("sequence").toString();
    if (!_operations.contains(key) || operationId.value("runtime_id").toString() != _runtimeId) {
        return {{"knowledge", "UNKNOWN"}};
    }
    // A reference, so that the countdown is kept for the next poll.
    Operation &operation = _operations[key];
    if (operation.state == u"RUNNING") {
        if (operation.pollsLeft <= 0) {
            operation.state = operation.terminalState;
        } else {
            --operation.pollsLeft;
        }
    } else if (operation.stopPollsLeft > 0) {
        --operation.stopPollsLeft;
    }
    const bool terminal = operation.state != u"RUNNING" && operation.stopPollsLeft <= 0;
    return {{"knowledge", "KNOWN"},
            {"state", operation.state},
            {"result", QJsonObject{{"reason", operation.state == u"FAILED" ? "fake_failure" : ""}}},
            {"execution", QJsonObject{{"stop_state", terminal && operation.stopConfirmed ? "CONFIRMED" : "PENDING"}}}};
}

// Refusals come before any effect, so a refused command leaves motors and operations as they were.
// The session check comes first and has already used up the sequence when the anchor or a scripted
// rejection refuses.
QJsonObject FakeController::_apiReply(const QJsonObject &request)
{
    const QString method = request.value("method").toString();
    const QJsonObject params = request.value("params").toObject();
    QJsonObject reply = _resultBase(QStringLiteral("api_result"), request);
    QString refusal = _sessions.admit(request);
    // A physical command must name the current anchor. Switching off is exempt, so it still works
    // for a client whose anchor is out of date.
    if (refusal.isEmpty() && FakeControlSessions::isPhysical(method) && params.value("enable") != QJsonValue(false) &&
        request.value("anchor_id").toString() != _anchorId) {
        refusal = QStringLiteral("time_anchor_not_current");
    }
    if (!refusal.isEmpty()) {
        reply.insert("result", "rejected");
        reply.insert("reason", refusal);
        return reply;
    }
    if (_rejectedMethods.contains(method)) {
        reply.insert("result", "rejected");
        reply.insert("reason", _rejectedMethods.value(method));
        return reply;
    }
    reply.insert("result", "accepted");
    // Queries return before the part below that creates operations.
    if (method == u"get_operation") {
        reply.insert("snapshot", _operationSnapshot(params.value("operation_id").toObject()));
        return reply;
    }
    if (method == u"get_status" || method == u"get_request_outcome") {
        reply.insert("status", QJsonObject{{"operational", _arm.operational}});
        return reply;
    }
    if (method == u"cancel_operation") {
        const QJsonObject id = params.value("operation_id").toObject();
        const QString key = id.value("sequence").toString();
        // An unknown id is accepted and echoed without effect. A cancelled operation keeps its
        // remaining stop polls, so the stop may still be PENDING for a while after the state reads
        // CANCELED.
        if (_operations.contains(key) && !_operations[key].endedByFault) {
            _operations[key].state = QStringLiteral("CANCELED");
            _operations[key].stopConfirmed = true;
        }
        reply.insert("operation_id", id);
        return reply;
    }
    // Switching off takes effect at once and leaves no operation running.
    const bool switchingOff = method == u"disable" || params.value("enable") == QJsonValue(false);
    if (method == u"disable") {
        for (FakeMotor &joint : _arm.joints) {
            // With _ignoreDisable set the command is accepted but each joint keeps its state,
            // which gives a test motors that stay on after disable.
            joint.enable = joint.enable && _ignoreDisable;
        }
    } else if (switchingOff && _arm.gripper) {
        _arm.gripper->enable = false;
    } else if (method == u"enable_hold") {
        for (FakeMotor &joint : _arm.joints) {
            joint.enable = true;
        }
    }
    const bool armMotion = method == u"move_once" || method == u"enable_hold" || method == u"start_gravity_compensation";
    // Runs before the new operation is inserted, so that one is not ended along with the others.
    // Gripper commands are no arm motion and supersede nothing.
    if (_supersedeArmMotions && armMotion) {
        for (Operation &running : _operations) {
            if (running.state == u"RUNNING") {
                running.state = QStringLiteral("SUCCEEDED");
                running.stopConfirmed = true;
                running.stopPollsLeft = 0;
            }
        }
    }
    // Any accepted method that gets this far starts an operation, whatever its name. The script
    // values are copied, so later script changes leave it alone.
    Operation operation;
    operation.id = {{"runtime_id", _runtimeId}, {"sequence", QString::number(++_nextOperation)}};
    operation.pollsLeft = _pollsBeforeTerminal;
    operation.terminalState = _terminalState;
    operation.stopConfirmed = _stopConfirmed;
    operation.stopPollsLeft = _stopConfirmationDelay;
    // A scripted switch-off takes its own number of polls to end, 0 meaning that the first poll
    // reports the end. A negative number means no script, and the operation has then succeeded
    // before it is polled.
    if (switchingOff && _switchOffPolls >= 0) {
        operation.pollsLeft = _switchOffPolls;
        operation.terminalState = _switchOffTerminalState;
        operation.stopConfirmed = true;
        operation.stopPollsLeft = 0;
    } else if (switchingOff) {
        operation.state = QStringLiteral("SUCCEEDED");
        operation.stopConfirmed = true;
        operation.stopPollsLeft = 0;
    }
    // Stored under the same sequence string that the client sends back in get_operation and
    // cancel_operation.
    _operations.insert(operation.id.value("sequence").toString(), operation);
    reply.insert("operation_id", operation.id);
    return reply;
}

// Skips entries whose socket has been deleted, which stay in the list, and links that have not yet
// named their arm.
void FakeController::_forEachAnnounced(const std::function<void(BridgeLink &)> &action)
{
    for (auto &link : _bridgeLinks) {
        if (link.socket && link.announced) {
            action(link);
        }
    }
}

} // namespace kestrix::testing

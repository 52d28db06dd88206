/*
 * Confirms a freshly opened arm link by reading inbound frames. The waiting coroutine feeds each
 * raw frame to a handshake object, which first needs an acceptable hello and then a state carrying
 * that hello's connection id; the session it yields combines both. Unsuitable frames leave the
 * wait running and at most replace the last reason, which becomes the detail of the timeout
 * exception. The end, failure or destruction of the link does end the wait, through the same
 * completer that takes the session.
 */
#include "kestrix_gui_core/communication/operational_session_handshake.h"

#include "kestrix_gui_core/communication/arm_state_message.h"
#include "kestrix_gui_core/communication/link_json.h"
#include "kestrix_gui_core/models/arm_joint_count.h"
#include "kestrix_gui_core/models/tf_motion_limits.h"
#include "kestrix_gui_core/utils/completer.h"
#include "kestrix_gui_core/utils/json_value_helpers.h"

#include <QJsonArray>

#include <cmath>

namespace kestrix {

namespace {

constexpr int kSessionProtocolVersion = 3;
// Compared with QString::size(), which counts UTF-16 units, so a character outside the basic plane
// uses up two of the 256.
constexpr qsizetype kOpaqueIdentifierMaxLength = 256;

// A missing, null or non-text member becomes an empty text, so readers of the session cannot tell
// these cases apart.
QString textOrEmpty(const QJsonValue &value)
{
    return value.isString() ? value.toString() : QString();
}

qint64 integerOrZero(const QJsonValue &value)
{
    return jsonInteger(value).value_or(0);
}

// All or nothing: a wrong element count or one element that is not a finite number discards the
// whole list, so no partial or shifted set of positions gets into the session.
std::optional<QList<double>> initialJointPositions(const QJsonValue &value)
{
    if (!value.isArray() || value.toArray().size() != kArmJointCount) {
        return std::nullopt;
    }
    QList<double> positions;
    for (const QJsonValue &element : value.toArray()) {
        const std::optional<double> number = jsonFiniteNumber(element);
        if (!number) {
            return std::nullopt;
        }
        positions.append(*number);
    }
    return positions;
}

} // namespace

OperationalSessionHandshake::OperationalSessionHandshake(QString serial) : _serial(std::move(serial)) {}

bool OperationalSessionHandshake::isValidOpaqueIdentifier(const QJsonValue &value)
{
    if (!value.isString()) {
        return false;
    }
    const QString text = value.toString();
    // The trimmed test catches texts the control-character filter below would let through, such as
    // three plain spaces.
    if (text.isEmpty() || text.size() > kOpaqueIdentifierMaxLength || text.trimmed().isEmpty()) {
        return false;
    }
    return std::none_of(text.begin(), text.end(),
                        [](QChar character) { return character.unicode() <= 0x1F || character.unicode() == 0x7F; });
}

std::optional<QString> OperationalSessionHandshake::_sessionHelloRejectionReason(const QJsonObject &hello) const
{
    // A version that cannot be read as an integer gives an empty optional, which is unequal to 3,
    // so a hello without a version is rejected here too.
    if (jsonInteger(hello.value(QStringLiteral("protocol_version"))) != kSessionProtocolVersion) {
        return QStringLiteral("unsupported_session_protocol");
    }
    // Compared as JSON values: a serial sent as a number does not match, even with the same
    // digits.
    if (hello.value(QStringLiteral("serial")) != QJsonValue(_serial)) {
        return QStringLiteral("session_serial_mismatch");
    }
    const QJsonValue resource = hello.value(QStringLiteral("resource"));
    if (!resource.isString() || resource.toString().trimmed().isEmpty()) {
        return QStringLiteral("session_resource_missing");
    }
    // Compared as sent: a later hello must name the accepted resource exactly.
    if (_expectedResource && resource.toString() != *_expectedResource) {
        return QStringLiteral("session_resource_mismatch");
    }
    if (!isValidOpaqueIdentifier(hello.value(QStringLiteral("connection_id")))) {
        return QStringLiteral("invalid_session_id");
    }
    return std::nullopt;
}

// Expects a hello that _sessionHelloRejectionReason has passed, since connection_id and resource
// are read here without another type check. It runs again for a later acceptable hello, after
// which states must carry the newer connection id.
void OperationalSessionHandshake::_acceptHello(const QJsonObject &hello)
{
    _helloAccepted = true;
    _session.connectionId = hello.value(QStringLiteral("connection_id")).toString();
    _session.runtimeId = textOrEmpty(hello.value(QStringLiteral("runtime_id")));
    _session.resource = hello.value(QStringLiteral("resource")).toString().trimmed();
    _expectedResource = _session.resource;

    const QJsonValue capabilitiesValue = hello.value(QStringLiteral("capabilities"));
    // toObject() gives an empty object when the value is not one, so the lookups below fall back
    // to their defaults instead of failing.
    const QJsonObject capabilities = capabilitiesValue.toObject();
    const QJsonValue eefName = hello.value(QStringLiteral("eef_name"));
    // The hello's own eef_name wins whenever it is a text, even an empty one; the capabilities are
    // consulted only otherwise.
    _session.eefName =
        eefName.isString() ? eefName.toString() : textOrEmpty(capabilities.value(QStringLiteral("eef_name")));
    if (capabilitiesValue.isObject()) {
        _session.discreteTargetTtlNs = integerOrZero(capabilities.value(QStringLiteral("discrete_target_ttl_ns")));
        _session.streamTargetTtlNs = integerOrZero(capabilities.value(QStringLiteral("stream_target_ttl_ns")));
    }
    _session.initialJointPositionsRad =
        initialJointPositions(capabilities.value(QStringLiteral("initial_joint_positions_rad")));
    const QJsonValue contract = capabilities.value(QStringLiteral("tf_limits_contract"));
    _session.tfLimitsContract = contract.isString() ? std::optional<QString>(contract.toString()) : std::nullopt;

    const QJsonObject anchor = hello.value(QStringLiteral("time_anchor")).toObject();
    _session.anchorId = textOrEmpty(anchor.value(QStringLiteral("anchor_id")));
    _session.deviceTAnchor = integerOrZero(anchor.value(QStringLiteral("device_t_anchor")));
    _session.validForNs = integerOrZero(anchor.value(QStringLiteral("valid_for_ns")));
    _session.cartesianLimits = parseCartesianMotionLimits(
        hello.value(QStringLiteral("motion_limits")).toObject().value(QStringLiteral("cartesian")));
    _lastReason = QStringLiteral("operational_state_missing");
}

std::optional<ArmOperationalSession> OperationalSessionHandshake::onFrame(const QString &frame)
{
    // A hello yields nothing even when accepted, because only a state can complete the handshake.
    // Any other frame, including one that starts with a brace but is no hello, goes on to the
    // state decoder.
    if (frame.startsWith(u'{')) {
        const std::optional<QJsonObject> message = parseJsonObjectText(frame);
        if (message && message->value(QStringLiteral("type")).toString() == u"session_hello") {
            const std::optional<QString> rejection = _sessionHelloRejectionReason(*message);
            if (!rejection) {
                _acceptHello(*message);
            } else if (!_helloAccepted) {
                // Once a hello has been accepted, a rejected one changes nothing: a later hello
                // with protocol version 2 leaves both the session and the last reason as they
                // were.
                _lastReason = *rejection;
            }
            return std::nullopt;
        }
    }
    const std::optional<QJsonObject> state = decodeArmStateMessage(frame);
    if (!state) {
        return std::nullopt;
    }
    return _onState(*state);
}

// The checks run in a fixed order and the first that fails sets the last reason. None of them
// closes the handshake, so a later matching state can still complete it.
std::optional<ArmOperationalSession> OperationalSessionHandshake::_onState(const QJsonObject &state)
{
    if (!_helloAccepted) {
        _lastReason = QStringLiteral("state_received_before_session_hello");
        return std::nullopt;
    }
    if (state.value(QStringLiteral("type")).toString() != u"full_arm_state") {
        _lastReason = QStringLiteral("unexpected_state_type");
        return std::nullopt;
    }
    if (state.value(QStringLiteral("serial_number")) != QJsonValue(_serial)) {
        _lastReason = QStringLiteral("state_serial_mismatch");
        return std::nullopt;
    }
    // Taken before the connection check, so the joints are also known to the exception when the
    // state turns out to belong to another connection.
    _lastInvalidJoints = invalidFeedbackJointIds(state);
    if (state.value(QStringLiteral("bridge_connection_id")) != QJsonValue(_session.connectionId)) {
        _lastReason = QStringLiteral("bridge_connection_mismatch");
        return std::nullopt;
    }
    const QJsonValue epoch = state.value(QStringLiteral("state_epoch"));
    const std::optional<qint64> seq = jsonInteger(state.value(QStringLiteral("state_seq")));
    // Only the presence of the sequence number is tested, so 0 is a valid first value; the epoch
    // must be a non-empty text.
    if (!epoch.isString() || epoch.toString().isEmpty() || !seq) {
        _lastReason = QStringLiteral("invalid_state_identity");
        return std::nullopt;
    }
    // The first state of the session completes the handshake whatever its readiness; the state
    // fan-out judges freshness and motion readiness from here on.
    ArmOperationalSession session = _session;
    session.stateEpoch = epoch.toString();
    session.stateSeq = *seq;
    return session;
}

QCoro::Task<ArmOperationalSession> waitForOperationalArmSession(RobotCommunicator *communicator, QString serial,
                                                                std::chrono::milliseconds timeout)
{
    // Declared before the completer and therefore destroyed after it, as the callbacks registered
    // on the completer's context refer to both.
    OperationalSessionHandshake handshake(serial);
    Completer<ArmOperationalSession> outcome;
    const auto streamFailure = [&outcome, &handshake](const QString &code) {
        outcome.fail(ArmSessionReadinessException(code, std::nullopt, handshake.lastInvalidJoints()));
    };
    QObject::connect(communicator, &RobotCommunicator::rawMessageReceived, outcome.context(),
                     [&outcome, &handshake](const QString &frame) {
                         // Frames that arrive after the outcome is settled must not reach the
                         // handshake, or they would still change its last reason and invalid
                         // joints.
                         if (outcome.isCompleted()) {
                             return;
                         }
                         if (std::optional<ArmOperationalSession> session = handshake.onFrame(frame)) {
                             outcome.complete(*std::move(session));
                         }
                     });
    QObject::connect(communicator, &RobotCommunicator::rawStreamFailed, outcome.context(),
                     [streamFailure] { streamFailure(QStringLiteral("state_stream_error")); });
    QObject::connect(communicator, &RobotCommunicator::rawStreamEnded, outcome.context(),
                     [streamFailure] { streamFailure(QStringLiteral("state_stream_closed")); });
    QObject::connect(communicator, &QObject::destroyed, outcome.context(),
                     [streamFailure] { streamFailure(QStringLiteral("state_stream_closed")); });
    // A stream that ended before the connections above were made will not signal its end again;
    // without this check the wait would run to its full timeout.
    if (communicator->hasRawStreamEnded()) {
        streamFailure(QStringLiteral("state_stream_closed"));
    }
    std::optional<ArmOperationalSession> session = co_await outcome.wait(timeout);
    // An empty result means the time ran out. The communicator is not touched after the wait,
    // since its destruction may be what ended it.
    if (!session) {
        throw ArmSessionReadinessException(QStringLiteral("state_sync_timeout"), handshake.lastReason(),
                                           handshake.lastInvalidJoints());
    }
    co_return *std::move(session);
}

} // namespace kestrix

/*
 * Builds the JSON text of the control-session frames, sorts command and result types, and reads
 * values out of controller messages. A caller's command first passes through fromCallerCommand,
 * which moves client-only values beside it; commandFrame then writes what remains under the
 * session's identity and a sequence number. Queries go through queryFrame instead, with or without
 * a session. The functions keep no state between calls, so the caller supplies request ids,
 * sequence numbers and the anchor.
 */
#include "kestrix_gui_core/services/arm_command_wire.h"

#include "kestrix_gui_core/models/arm_command_result.h"
#include "kestrix_gui_core/models/arm_connection.h"
#include "kestrix_gui_core/utils/json_text_writer.h"
#include "kestrix_gui_core/utils/json_value_helpers.h"

#include <QRegularExpression>

namespace kestrix::ArmCommandWire {

namespace {

// commandFrame writes all members but "type" into the params of a non-stream command, so one of
// these keys left in place would be sent to the controller.
const QString kDiagnosticInputId = QStringLiteral("_diagnostic_input_id");
const QString kFrozenAnchorId = QStringLiteral("_frozen_anchor_id");
const QString kFrozenValidForNs = QStringLiteral("_frozen_valid_for_ns");

// Only the top level is cleaned, so nested targets need a call of their own. The object comes by
// value, and the caller's copy keeps its times.
QJsonObject withoutStreamTimes(QJsonObject object)
{
    object.remove(QStringLiteral("produced_at_ns"));
    object.remove(QStringLiteral("deadline_monotonic_ns"));
    return object;
}

// Stream targets carry their own production times on the client only; the controller judges a
// target by the anchor and lifetime of its envelope.
QJsonObject streamParams(const QString &type, QJsonObject params, const std::optional<ArmTargetAnchor> &anchor)
{
    params.remove(QStringLiteral("type"));
    params = withoutStreamTimes(params);
    // A first target can hold a target in turn, so times are removed from the params, from
    // "first_target" and from the object inside it. QJsonObject is a value type: each cleaned copy
    // has to be inserted back or the change is lost. Values that are not objects stay as they are.
    const QJsonValue firstTarget = params.value(QLatin1String("first_target"));
    if (firstTarget.isObject()) {
        QJsonObject first = withoutStreamTimes(firstTarget.toObject());
        const QJsonValue inner = first.value(QLatin1String("target"));
        if (inner.isObject()) {
            first.insert(QStringLiteral("target"), withoutStreamTimes(inner.toObject()));
        }
        params.insert(QStringLiteral("first_target"), first);
    }
    const QJsonValue target = params.value(QLatin1String("target"));
    if (target.isObject()) {
        params.insert(QStringLiteral("target"), withoutStreamTimes(target.toObject()));
    }
    // The anchor's lifetime replaces one already in the params. With validForNs 500, a
    // "stream_update" gets valid_for_ns 500, and a "start_stream" gets max_target_valid_for_ns 500
    // as well; without an anchor the params keep what they had.
    if (anchor) {
        params.insert(QStringLiteral("valid_for_ns"), anchor->validForNs);
        if (type == QLatin1String("start_stream")) {
            params.insert(QStringLiteral("max_target_valid_for_ns"), anchor->validForNs);
        }
    }
    return params;
}

// The runtime id comes from the argument even when a session is given; the session adds only its
// id, secret and owner. Returning the builder lets queryFrame chain the method on.
JsonObjectTextBuilder &addQueryHead(JsonObjectTextBuilder &frame, const QString &runtimeId, const QString &requestId,
                                    qint64 requestSeq, const ArmControlSession *session)
{
    frame.add(u"protocol_version", kProtocolVersion)
        .add(u"type", u"api_request")
        .add(u"kind", u"api_request")
        .add(u"runtime_id", runtimeId)
        .add(u"request_id", requestId)
        .add(u"request_seq", requestSeq);
    if (session) {
        frame.add(u"session_id", session->sessionId)
            .add(u"resume_secret", session->resumeSecret)
            .add(u"owner", session->owner);
    }
    return frame;
}

bool isOneOf(const QString &value, std::initializer_list<QLatin1StringView> set)
{
    for (const QLatin1StringView member : set) {
        if (value == member) {
            return true;
        }
    }
    return false;
}

} // namespace

bool isRuntimeId(const QString &text)
{
    // anchoredPattern makes the whole text match, so 31 or 33 digits fail, and so does an
    // upper-case "A".
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{32}")));
    return pattern.match(text).hasMatch();
}

bool isValidOperationId(const QJsonValue &value)
{
    return ArmCommandResult::isValidOperationId(value);
}

// Both parts must be JSON strings, because toString() turns other values into empty text: sequence
// "7" under runtime "ab" gives "ab:7", while the number 7 would give "ab:".
QString completionKey(const QJsonObject &operationId)
{
    return operationId.value(QLatin1String("runtime_id")).toString() + QLatin1Char(':') +
           operationId.value(QLatin1String("sequence")).toString();
}

bool isReadOnlyQuery(const QString &type)
{
    return isOneOf(type, {QLatin1StringView("get_status"), QLatin1StringView("get_operation"),
                          QLatin1StringView("get_request_outcome")});
}

bool isPhysicalCommand(const QString &type)
{
    return isOneOf(type, {QLatin1StringView("move_once"), QLatin1StringView("enable_hold"),
                          QLatin1StringView("start_gravity_compensation"), QLatin1StringView("set_gripper_torque"),
                          QLatin1StringView("set_gripper"), QLatin1StringView("set_screwdriver"),
                          QLatin1StringView("start_stream"), QLatin1StringView("stream_update")});
}

// Narrower than isPhysicalCommand: "set_gripper", for example, is physical but is not in this set.
bool requiresTerminalCompletion(const QString &type)
{
    return isOneOf(type, {QLatin1StringView("move_once"), QLatin1StringView("enable_hold")});
}

bool isStreamCommand(const QString &type)
{
    return isOneOf(type, {QLatin1StringView("start_stream"), QLatin1StringView("stream_update")});
}

bool isStopType(const QJsonObject &command)
{
    const QString type = command.value(QLatin1String("type")).toString();
    if (isOneOf(type, {QLatin1StringView("cancel_operation"), QLatin1StringView("disable"),
                       QLatin1StringView("recover_fault")})) {
        return true;
    }
    // A command that switches something off counts too, whatever its type: "enable": false is a
    // stop, while "enable": 0 or a missing member is not, since only a JSON boolean is considered.
    const QJsonValue enable = command.value(QLatin1String("enable"));
    return enable.isBool() && !enable.toBool();
}

bool isResultKind(const QString &kind)
{
    return isOneOf(kind, {QLatin1StringView("session_result"), QLatin1StringView("request_result"),
                          QLatin1StringView("admission_result"), QLatin1StringView("candidate_result"),
                          QLatin1StringView("status_result"), QLatin1StringView("operation_result"),
                          QLatin1StringView("stream_update_result"), QLatin1StringView("api_result")});
}

QString messageKind(const QJsonObject &message)
{
    // Only an absent "type" falls back to "kind". One that is present but null or a number gives
    // an empty kind.
    const QJsonValue type = message.value(QLatin1String("type"));
    if (!type.isUndefined()) {
        return type.toString();
    }
    return message.value(QLatin1String("kind")).toString();
}

std::optional<QString> text(const QJsonValue &value)
{
    if (!value.isString()) {
        return std::nullopt;
    }
    return value.toString();
}

std::optional<QString> reasonText(const QJsonValue &value)
{
    if (value.isNull() || value.isUndefined()) {
        return std::nullopt;
    }
    const QString reason = jsonTextForm(value);
    if (reason.isEmpty()) {
        return std::nullopt;
    }
    return reason;
}

std::optional<qint64> integer(const QJsonValue &value)
{
    return jsonInteger(value);
}

ArmWireCommand fromCallerCommand(QJsonObject command)
{
    ArmWireCommand wire;
    // Each key is looked up only after the previous removal, since removing a member invalidates
    // iterators, and its value is read before it goes. The key is removed even when jsonInteger
    // yields none; the client field is then empty.
    const auto anchor = command.constFind(kFrozenAnchorId);
    if (anchor != command.constEnd()) {
        wire.client.frozenAnchorId = jsonTextForm(anchor.value());
        command.remove(kFrozenAnchorId);
    }
    const auto validFor = command.constFind(kFrozenValidForNs);
    if (validFor != command.constEnd()) {
        wire.client.frozenValidForNs = jsonInteger(validFor.value());
        command.remove(kFrozenValidForNs);
    }
    const auto inputId = command.constFind(kDiagnosticInputId);
    if (inputId != command.constEnd()) {
        wire.client.diagnosticInputId = jsonInteger(inputId.value());
        command.remove(kDiagnosticInputId);
    }
    wire.command = std::move(command);
    return wire;
}

QJsonObject moveOnce(const QJsonObject &target, const QJsonObject &requirements)
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("move_once")},
                       {QStringLiteral("target"), target},
                       {QStringLiteral("requirements"), requirements}};
}

QString sessionOpenFrame(const ArmConnection &connection, const QString &owner, const QString &runtimeId,
                         const QString &requestId)
{
    JsonObjectTextBuilder frame(256);
    frame.add(u"protocol_version", kProtocolVersion)
        .add(u"type", u"session_open")
        .add(u"serial", connection.serial())
        .add(u"resource", connection.resource())
        .add(u"owner", owner)
        .add(u"runtime_id", runtimeId)
        .add(u"request_id", requestId);
    return frame.finish();
}

// Owner and runtime id come from the session here, whereas sessionOpenFrame takes them as
// arguments because no session exists yet. Neither frame carries a request_seq.
QString resumeFrame(const ArmConnection &connection, const ArmControlSession &session, const QString &requestId)
{
    JsonObjectTextBuilder frame(384);
    frame.add(u"protocol_version", kProtocolVersion)
        .add(u"type", u"resume")
        .add(u"serial", connection.serial())
        .add(u"resource", connection.resource())
        .add(u"owner", session.owner)
        .add(u"session_id", session.sessionId)
        .add(u"resume_secret", session.resumeSecret)
        .add(u"runtime_id", session.runtimeId)
        .add(u"request_id", requestId);
    return frame.finish();
}

// The number written is the requestSeq argument, not the one stored in the session, so the caller
// has to advance it. The client data of the command is not read: a frozen anchor takes effect only
// if passed as `anchor`.
QString commandFrame(const ArmConnection &connection, const ArmControlSession &session, const QString &requestId,
                     qint64 requestSeq, const std::optional<ArmTargetAnchor> &anchor, const ArmWireCommand &command)
{
    const QString type = command.type();
    JsonObjectTextBuilder frame;
    frame.add(u"protocol_version", kProtocolVersion)
        .add(u"type", u"api_request")
        .add(u"kind", u"api_request")
        .add(u"runtime_id", session.runtimeId)
        .add(u"session_id", session.sessionId)
        .add(u"resume_secret", session.resumeSecret)
        .add(u"resource", connection.resource())
        .add(u"serial", connection.serial())
        .add(u"owner", session.owner)
        .add(u"request_id", requestId)
        .add(u"request_seq", requestSeq);
    if (anchor) {
        frame.add(u"anchor_id", anchor->anchorId).add(u"valid_for_ns", anchor->validForNs);
    }
    frame.add(u"method", type);
    QString &params = frame.member(u"params");
    if (isStreamCommand(type)) {
        JsonTextWriter::appendObject(params, streamParams(type, command.command, anchor));
    } else {
        // The command's own members less the method, written without a copy.
        JsonTextWriter::appendObjectWithout(params, command.command, {QLatin1StringView("type")});
    }
    return frame.finish();
}

QString queryFrame(const QString &runtimeId, const QString &requestId, qint64 requestSeq, QStringView method,
                   const QJsonObject &params, const ArmControlSession *session)
{
    JsonObjectTextBuilder frame;
    addQueryHead(frame, runtimeId, requestId, requestSeq, session).add(u"method", method);
    // Params are written whole here; unlike in commandFrame, no "type" is taken out, so they
    // should hold the method's arguments alone.
    JsonTextWriter::appendObject(frame.member(u"params"), params);
    return frame.finish();
}

QString operationQueryFrame(const QString &runtimeId, const QString &requestId, qint64 requestSeq,
                            const QJsonObject &operationId, const ArmControlSession *session)
{
    return queryFrame(runtimeId, requestId, requestSeq, u"get_operation",
                      QJsonObject{{QStringLiteral("operation_id"), operationId}}, session);
}

} // namespace kestrix::ArmCommandWire

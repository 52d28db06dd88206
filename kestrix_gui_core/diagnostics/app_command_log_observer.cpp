/*
 * Follows each loggable request from sending to its end by watching the transport diagnostics
 * stream, and writes at most two log entries for it. A sent request is remembered under its
 * request id; the matching reply takes it out of the pending map and logs whether it was admitted.
 * If it was accepted and names an operation, the same remembered details move to the tracked map
 * under the operation's key, where a terminal event later takes them out and logs the outcome.
 * Replies and events with no remembered counterpart are dropped, so a request must be seen being
 * sent before anything about it is logged.
 */
#include "kestrix_gui_core/diagnostics/app_command_log_observer.h"

#include "kestrix_gui_core/communication/robot_transport_diagnostics.h"
#include "kestrix_gui_core/utils/json_value_helpers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

namespace kestrix {

namespace {

const QSet<QString> &loggedMethods()
{
    static const QSet<QString> methods{
        QStringLiteral("move_once"),         QStringLiteral("enable_hold"),
        QStringLiteral("disable"),           QStringLiteral("recover_fault"),
        QStringLiteral("cancel_operation"),  QStringLiteral("start_gravity_compensation"),
        QStringLiteral("set_gripper"),       QStringLiteral("set_gripper_torque"),
        QStringLiteral("set_screwdriver"),   QStringLiteral("start_stream"),
        QStringLiteral("stream_update"),
    };
    return methods;
}

// These names must also be in loggedMethods(), because that filter runs first; a name added only
// here has no effect.
const QSet<QString> &toolMethods()
{
    static const QSet<QString> methods{QStringLiteral("set_gripper"), QStringLiteral("set_gripper_torque"),
                                       QStringLiteral("set_screwdriver")};
    return methods;
}

// Matched exactly as sent, case included, whereas admission results are upper-cased before they
// are compared.
const QSet<QString> &terminalStates()
{
    static const QSet<QString> states{QStringLiteral("SUCCEEDED"), QStringLiteral("FAILED"),
                                      QStringLiteral("CANCELED"), QStringLiteral("INTERRUPTED")};
    return states;
}

QString compactJson(const QJsonValue &value)
{
    if (value.isObject()) {
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    }
    if (value.isArray()) {
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    }
    // QJsonDocument holds only an object or an array, so a scalar is wrapped in an array and the
    // brackets are cut off again: the text a becomes ["a"] and then "a", with quotes and escapes
    // kept.
    return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

// The kind of a payload: its "kind", else its "type".
QString kindOf(const QJsonObject &payload)
{
    // Presence decides, not content: a payload with a null "kind" yields an empty text even when
    // its "type" is set, and is then ignored.
    const QJsonValue kind = payload.contains(QLatin1String("kind")) ? payload.value(QLatin1String("kind"))
                                                                     : payload.value(QLatin1String("type"));
    return kind.toString();
}

} // namespace

std::optional<QString> operationKeyOf(const QJsonValue &operationId)
{
    const QJsonObject id = operationId.toObject();
    const QJsonValue runtimeId = id.value(QLatin1String("runtime_id"));
    const QJsonValue sequence = id.value(QLatin1String("sequence"));
    if (!operationId.isObject() || !runtimeId.isString() || !sequence.isString()) {
        return std::nullopt;
    }
    // Quoting keeps the two parts apart whatever they contain: runtime "r1" and sequence "7" give
    // ["r1","7"]. A sequence sent as the number 7 gives no key at all.
    return compactJson(QJsonArray{runtimeId, sequence});
}

AppCommandLogObserver::AppCommandLogObserver(AppLogObserverCallback callback) : _callback(std::move(callback))
{
    // The connection has no receiver object, so Qt does not drop it when this observer dies. The
    // handle is kept because the destructor must cut it before the captured pointer dangles.
    _subscription = QObject::connect(RobotTransportDiagnostics::events(), &RobotTransportDiagnostics::messageRecorded,
                                     [this](const QJsonObject &event) { handleTransportEvent(event); });
}

AppCommandLogObserver::~AppCommandLogObserver()
{
    QObject::disconnect(_subscription);
}

QCoro::Task<void> AppCommandLogObserver::dispose()
{
    // The destructor disconnects the same handle again later, which does nothing the second time.
    QObject::disconnect(_subscription);
    co_return;
}

void AppCommandLogObserver::handleTransportEvent(const QJsonObject &event)
{
    const QJsonValue payloadValue = event.value(QLatin1String("payload"));
    if (!payloadValue.isObject()) {
        return;
    }
    const QJsonObject payload = payloadValue.toObject();
    const QString direction = event.value(QLatin1String("direction")).toString();
    const QString kind = kindOf(payload);
    if (direction == QLatin1String("sent")) {
        if (kind == QLatin1String("api_request")) {
            _rememberSentRequest(payload);
        }
        return;
    }
    if (direction != QLatin1String("received")) {
        return;
    }
    if (kind == QLatin1String("admission_result") || kind == QLatin1String("api_result")) {
        _handleAdmission(payload);
    } else if (kind == QLatin1String("operation_event")) {
        _handleOperationEvent(payload);
    }
}

void AppCommandLogObserver::_rememberSentRequest(const QJsonObject &payload)
{
    const QJsonValue requestId = payload.value(QLatin1String("request_id"));
    const QJsonValue method = payload.value(QLatin1String("method"));
    const QJsonValue runtimeId = payload.value(QLatin1String("runtime_id"));
    const QJsonValue sessionId = payload.value(QLatin1String("session_id"));
    // The runtime and session ids are required here because replies are matched against them
    // later; a request lacking either is not remembered, and its outcome is not logged.
    if (!requestId.isString() || !method.isString() || !loggedMethods().contains(method.toString()) ||
        !runtimeId.isString() || !sessionId.isString()) {
        return;
    }
    Remembered remembered{runtimeId, sessionId, method.toString(), {}};
    remembered.details = {
        {QStringLiteral("method"), method.toString()},
        {QStringLiteral("request_id"), requestId.toString()},
        {QStringLiteral("runtime_id"), runtimeId.toString()},
        {QStringLiteral("session_id"), sessionId.toString()},
    };
    if (toolMethods().contains(remembered.method)) {
        const QJsonObject params = payload.value(QLatin1String("params")).toObject();
        const QJsonValue enable = params.value(QLatin1String("enable"));
        // A missing "enable" is logged as true; a present one is logged as it stands, whatever its
        // type.
        remembered.details.append(
            {QStringLiteral("end_effector_enable"), enable.isUndefined() ? QVariant(true) : QVariant(enable)});
        if (params.value(QLatin1String("set_zero")).isBool()) {
            remembered.details.append({QStringLiteral("set_zero"), params.value(QLatin1String("set_zero")).toBool()});
        }
        // Targets are logged only when they are numbers, so an absent one leaves no empty detail
        // behind.
        for (const QLatin1String key : {QLatin1String("target_pos"), QLatin1String("target_vel"),
                                        QLatin1String("target_tau")}) {
            if (params.value(key).isDouble()) {
                remembered.details.append({QString(key), QVariant(params.value(key))});
            }
        }
    }
    _pendingRequests.insert(requestId.toString(), std::move(remembered));
}

bool AppCommandLogObserver::_sameSession(const QJsonObject &payload, const Remembered &remembered)
{
    if (payload.value(QLatin1String("runtime_id")) != remembered.runtimeId) {
        return false;
    }
    // A reply may omit the session id, but one that is present must match, so an explicit null is
    // refused. The runtime id has no such leniency.
    return !payload.contains(QLatin1String("session_id")) ||
           payload.value(QLatin1String("session_id")) == remembered.sessionId;
}

void AppCommandLogObserver::_handleAdmission(const QJsonObject &payload)
{
    const QString requestId = payload.value(QLatin1String("request_id")).toString();
    const Remembered *pending = payload.value(QLatin1String("request_id")).isString()
                                    ? _pendingRequests.find(requestId)
                                    : nullptr;
    // A reply from another session leaves the entry pending, so the right reply can still claim
    // it.
    if (!pending || !_sameSession(payload, *pending)) {
        return;
    }
    const QJsonValue outcome = payload.contains(QLatin1String("disposition"))
                                   ? payload.value(QLatin1String("disposition"))
                                   : payload.value(QLatin1String("result"));
    const QString result = jsonTextForm(outcome).toUpper();
    // An unknown outcome also leaves the request pending; a later reply with a known one is still
    // logged.
    if (result != QLatin1String("ACCEPTED") && result != QLatin1String("REJECTED") &&
        result != QLatin1String("FAILED")) {
        return;
    }
    // Taking the entry out makes a repeated reply find nothing, so admission is logged once. The
    // pointer found above must not be used from here on.
    const Remembered remembered = *_pendingRequests.take(requestId);
    AppLogDetailsInput details = remembered.details;
    details.append({QStringLiteral("phase"), QStringLiteral("admission")});
    details.append({QStringLiteral("result"), result});
    if (payload.contains(QLatin1String("reason"))) {
        details.append({QStringLiteral("reason"), QVariant(payload.value(QLatin1String("reason")))});
    }
    const QJsonValue operationId = payload.value(QLatin1String("operation_id"));
    const std::optional<QString> key = operationKeyOf(operationId);
    if (key && operationId.toObject().value(QLatin1String("runtime_id")) == remembered.runtimeId) {
        details.append({QStringLiteral("operation_id"), compactJson(operationId)});
        // A cancel reply may name the operation it cancels. If move_once is already tracked under
        // that key, storing the cancel request would replace it, and the terminal entry would then
        // show cancel_operation's details instead of the move's.
        const bool keepsEarlierRequest =
            remembered.method == QLatin1String("cancel_operation") && _trackedOperations.contains(*key);
        if (result == QLatin1String("ACCEPTED") && !keepsEarlierRequest) {
            _trackedOperations.insert(*key, remembered);
        }
    }
    // FAILED shares the warning and its message with REJECTED; only the "result" detail tells them
    // apart.
    if (result == QLatin1String("ACCEPTED")) {
        _callback(AppLogLevel::info, QStringLiteral("控制器已准入指令"), details);
    } else {
        _callback(AppLogLevel::warning, QStringLiteral("控制器拒绝指令"), details);
    }
}

void AppCommandLogObserver::_handleOperationEvent(const QJsonObject &payload)
{
    const QJsonValue state = payload.value(QLatin1String("state"));
    if (!state.isString() || !terminalStates().contains(state.toString())) {
        return;
    }
    const QJsonValue operationId = payload.value(QLatin1String("operation_id"));
    const std::optional<QString> key = operationKeyOf(operationId);
    const Remembered *tracked = key ? _trackedOperations.find(*key) : nullptr;
    if (!tracked || !_sameSession(payload, *tracked)) {
        return;
    }
    // Removal makes a repeated terminal event log nothing. The entry still carries the original
    // request's method and ids, which the event itself need not contain.
    AppLogDetailsInput details = _trackedOperations.take(*key)->details;
    details.append({QStringLiteral("phase"), QStringLiteral("terminal")});
    details.append({QStringLiteral("operation_id"), compactJson(operationId)});
    details.append({QStringLiteral("result"), state.toString()});
    if (payload.contains(QLatin1String("reason"))) {
        details.append({QStringLiteral("reason"), QVariant(payload.value(QLatin1String("reason")))});
    }
    // Only FAILED is logged as an error; CANCELED and INTERRUPTED are logged at info level, like
    // SUCCEEDED.
    const bool failed = state.toString() == QLatin1String("FAILED");
    _callback(failed ? AppLogLevel::error : AppLogLevel::info, QStringLiteral("控制器报告操作结束"), details);
}

} // namespace kestrix
